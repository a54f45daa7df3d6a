#pragma once

#include <QString>
#include <QWidget>

namespace kalmo {

// The fader's mapping between a linear gain, its decibels and the travel: unity sits at
// 77 % of the height, -60 dB at the bottom and +12 dB at the top.
struct FaderScale {
    static constexpr double unityPosition = 0.77;
    static constexpr float minDecibels = -60.0f;
    static constexpr float maxDecibels = 12.0f;

    // -60 for a gain of 0 or less, else 20 log10(gain) held within -60...+12.
    static float decibels(float gain);
    // 0 (bottom) ... 1 (top) for a gain.
    static double position(float gain);
    // The gain a pointer at travel position `p` (0 bottom ... 1 top) sets: exactly 0 at
    // the bottom, exactly 1 at the unity mark.
    static float gainAt(double p);
    // "-∞" for a gain of 0 or less, else the decibels as "%+.1f".
    static QString readout(float gain);
};

// The vertical gain fader of the audio mixer's channel strips: the decibel readout over
// a 28 x 140 track with the unity mark, a green fill up to the thumb, and the thumb. A
// press or drag anywhere on the track sets the gain from the pointer's height; a
// double-click anywhere on the fader resets it to unity. The fader shows the gain it is
// given and reports the operator's changes with gainEdited; the owner stores them.
class VerticalFader : public QWidget {
    Q_OBJECT
public:
    static constexpr int trackWidth = 28;
    static constexpr int trackHeight = 140;
    static constexpr int readoutHeight = 12;
    static constexpr int spacing = 4;
    static const QString toolTipText;

    explicit VerticalFader(float gain = 1.0f, QWidget* parent = nullptr);

    float gain() const { return gain_; }
    // Shows `gain` (does not report it).
    void setGain(float gain);
    QString readoutText() const { return FaderScale::readout(gain_); }
    // The track's rectangle in the fader's coordinates.
    QRect trackRect() const;
    // Where the thumb's centre sits, measured down from the track's top edge.
    double thumbCentre() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void gainEdited(float gain);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void dragTo(double y);
    void edit(float gain);

    float gain_;
    bool dragging_ = false;
};

} // namespace kalmo
