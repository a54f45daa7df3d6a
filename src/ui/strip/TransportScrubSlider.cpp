/*
 * Combines a slider that counts in whole steps with a layer of mark ticks drawn over it.
 * setTimes() shows the input's values with the slider's signals blocked, while a move of the
 * slider by the operator is turned back into seconds and sent as scrubbed(). No layout manages the
 * two children: place() positions them on each resize.
 */
#include "ui/strip/TransportScrubSlider.h"

#include "ui/strip/TransportRules.h"
#include "ui/strip/TransportTickLayer.h"

#include <QSignalBlocker>
#include <QSlider>
#include <cmath>

namespace kalmo {

namespace {
// The bounds are applied before the multiplication, so a negative or very long time cannot become
// an arbitrary step count.
int position(double seconds) {
    return static_cast<int>(std::lround(std::clamp(seconds, 0.0, 2.0e6) * TransportScrubSlider::stepsPerSecond));
}
} // namespace

TransportScrubSlider::TransportScrubSlider(QWidget* parent)
    : QWidget(parent), slider_(new QSlider(Qt::Horizontal, this)), ticks_(new TransportTickLayer(this)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Until setTimes() is called the range is one second, the least that transportSliderEnd()
    // gives.
    slider_->setRange(0, position(transportSliderEnd(0)));
    slider_->setSingleStep(stepsPerSecond / 10);
    slider_->setPageStep(stepsPerSecond * 5);
    // It seeks the clip on air, by drag and click only: taking no focus, it never takes
    // the wheel (which scrolls on past it) nor a key.
    slider_->setFocusPolicy(Qt::NoFocus);
    // The tick layer overlaps the slider and has to be stacked above it for the ticks to be seen.
    ticks_->raise();
    connect(slider_, &QSlider::valueChanged, this, [this](int value) {
        emit scrubbed(static_cast<double>(value) / stepsPerSecond);
    });
}

void TransportScrubSlider::setTimes(double currentTime, double duration, std::optional<double> markIn,
                                std::optional<double> markOut) {
    {
        // Both calls below can change the value, since a shorter range pulls it in. Unblocked,
        // each playback update would come back as a seek.
        const QSignalBlocker block(slider_);
        // The range must be set before the value. Going from a 10-second clip to second 30 of a
        // 60-second one, the old range would hold the value at 10.
        slider_->setRange(0, position(transportSliderEnd(duration)));
        // A time that is not finite shows the slider at its start.
        slider_->setValue(std::isfinite(currentTime) ? position(currentTime) : 0);
    }
    ticks_->setMarks(markIn, markOut, duration);
}

double TransportScrubSlider::rangeEnd() const {
    return static_cast<double>(slider_->maximum()) / stepsPerSecond;
}

QSize TransportScrubSlider::sizeHint() const {
    const QSize slider = slider_->sizeHint();
    // Room for the ticks above the slider's centre, the same below it.
    const int half = std::max(slider.height() / 2, tickRise + TransportTickLayer::layerHeight / 2);
    // Doubling the larger half keeps the slider centred, with as much room below it as the ticks
    // need above.
    return {slider.width(), 2 * half};
}

QSize TransportScrubSlider::minimumSizeHint() const {
    // Only the width may shrink; a lower height could cut off the ticks.
    return {slider_->minimumSizeHint().width(), sizeHint().height()};
}

void TransportScrubSlider::resizeEvent(QResizeEvent*) { place(); }

// The slider keeps its preferred height, centred in the widget, and the middle of the tick layer
// goes `tickRise` above the slider's middle. Both span the full width.
void TransportScrubSlider::place() {
    const int sliderHeight = slider_->sizeHint().height();
    const int sliderTop = (height() - sliderHeight) / 2;
    slider_->setGeometry(0, sliderTop, width(), sliderHeight);
    const double tickCentre = sliderTop + sliderHeight / 2.0 - tickRise;
    const int tickTop = static_cast<int>(std::lround(tickCentre - TransportTickLayer::layerHeight / 2.0));
    ticks_->setGeometry(0, tickTop, width(), TransportTickLayer::layerHeight);
}

} // namespace kalmo
