/*
 * Passes a source's level on to a child meter that fills the whole view. The constructor goes
 * through setSource() as well, so subscribing and the first reading happen in one place, after the
 * meter exists.
 */
#include "ui/main/LevelMeterView.h"

#include "audio/AudioLevelMeter.h"
#include "ui/style/MiniVUMeter.h"

#include <QVBoxLayout>

namespace kalmo {

LevelMeterView::LevelMeterView(AudioLevelMeter* source, int segmentCount, Qt::Orientation orientation,
                               double segmentThickness, QWidget* parent)
    : QWidget(parent), meter_(new MiniVUMeter(0.0f, segmentCount, orientation, segmentThickness, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(meter_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setSource(source);
}

LevelMeterView::~LevelMeterView() = default;

float LevelMeterView::shownLevel() const { return meter_->level(); }

void LevelMeterView::setSource(AudioLevelMeter* source) {
    subscription_.reset();
    source_ = source;
    if (source_) subscription_ = source_->observeLevel([this](float level) { showLevel(level); });
    // Shows the present level without waiting for the next report, and drops to 0 without a
    // source.
    showLevel(source_ ? source_->level() : 0.0f);
}

void LevelMeterView::showLevel(float level) { meter_->setLevel(level); }

} // namespace kalmo
