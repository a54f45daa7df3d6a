#pragma once

#include <QWidget>
#include <optional>

namespace kalmo {

// The mark-in and mark-out ticks over the scrub slider. It takes no clicks, so every
// click reaches the slider beneath.
class TransportTickLayer : public QWidget {
    Q_OBJECT
public:
    static constexpr int layerHeight = 8;
    static constexpr int tickWidth = 2;

    explicit TransportTickLayer(QWidget* parent = nullptr);

    void setMarks(std::optional<double> markIn, std::optional<double> markOut, double duration);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<double> markIn_;
    std::optional<double> markOut_;
    double duration_ = 0;
};

} // namespace kalmo
