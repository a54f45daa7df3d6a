#pragma once

#include <QWidget>
#include <optional>

class QSlider;

namespace kalmo {

class TransportTickLayer;

// The scrub slider of the transport bar with its mark ticks over it. It shows the time
// it is given; only the operator's moves come out as scrubbed().
class TransportScrubSlider : public QWidget {
    Q_OBJECT
public:
    // Slider positions per second.
    static constexpr int stepsPerSecond = 1000;
    // The ticks' centre lies this far above the slider's centre.
    static constexpr int tickRise = 11;

    explicit TransportScrubSlider(QWidget* parent = nullptr);

    QSlider* slider() const { return slider_; }
    TransportTickLayer* tickLayer() const { return ticks_; }

    // The range 0 to the greater of `duration` and 1 s, the thumb at `currentTime`.
    void setTimes(double currentTime, double duration, std::optional<double> markIn,
              std::optional<double> markOut);
    // The end of the range, seconds.
    double rangeEnd() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void scrubbed(double seconds);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    QSlider* slider_;
    TransportTickLayer* ticks_;
};

} // namespace kalmo
