#pragma once

#include <QWidget>
#include <functional>

namespace kalmo {

// The tile scale a pointer at height `y` in a track `h` high gives: 1.6 at the top,
// 0.7 at the bottom, linear between; y is clamped to the track first.
double thumbnailScaleForTrackY(double y, double h);
// Where the knob of a scale is drawn, from the top of the track.
double knobYForScale(double scale, double h);

// The vertical tile-size handle at the strip's leading end: a large photo symbol, a
// 20 x 100 track with a green fill up to a round knob, a small photo symbol. A press
// anywhere in the track sets the scale at once, and a drag keeps setting it.
class ThumbnailSizeSlider : public QWidget {
    Q_OBJECT
public:
    static constexpr double minScale = 0.7;
    static constexpr double maxScale = 1.6;
    static constexpr int trackWidth = 20;
    static constexpr int trackHeight = 100;

    // `write` receives every new scale; the owner calls setScale() with the stored one.
    ThumbnailSizeSlider(double scale, std::function<void(double)> write, QWidget* parent = nullptr);

    double scale() const { return scale_; }
    void setScale(double scale);
    // The track, where the drag is taken.
    QWidget* track() const;

private:
    class Track;
    double scale_;
    std::function<void(double)> write_;
    Track* track_;
};

} // namespace kalmo
