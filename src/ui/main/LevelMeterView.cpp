#include "ui/main/LevelMeterView.h"

#include "audio/AudioLevelMeter.h"
#include "ui/style/ConsolePalette.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace kalmo {

LevelMeterView::LevelMeterView(AudioLevelMeter* source, int segmentCount, Qt::Orientation orientation,
                               double segmentThickness, QWidget* parent)
    : QWidget(parent), segmentCount_(segmentCount), orientation_(orientation), segmentThickness_(segmentThickness) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setSource(source);
}

LevelMeterView::~LevelMeterView() = default;

void LevelMeterView::setSource(AudioLevelMeter* source) {
    subscription_.reset();
    source_ = source;
    if (source_) subscription_ = source_->observeLevel([this](float level) { showLevel(level); });
    showLevel(source_ ? source_->level() : 0.0f);
}

void LevelMeterView::showLevel(float level) {
    level_ = std::isnan(level) ? 0.0f : std::clamp(level, 0.0f, 1.0f);
    update();
}

QSize LevelMeterView::sizeHint() const {
    const int thickness = int(std::ceil(segmentThickness_));
    return orientation_ == Qt::Vertical ? QSize(thickness, 180) : QSize(180, thickness);
}

// A plain bar until the segmented meter of the input strip joins the console style.
void LevelMeterView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor dim = ConsolePalette::accentGreen();
    dim.setAlphaF(0.15f);
    const double thickness = std::min<double>(segmentThickness_, orientation_ == Qt::Vertical ? width() : height());
    QRectF track;
    QRectF lit;
    if (orientation_ == Qt::Vertical) {
        track = QRectF((width() - thickness) / 2, 0, thickness, height());
        lit = QRectF(track.left(), track.bottom() - track.height() * level_, thickness, track.height() * level_);
    } else {
        track = QRectF(0, (height() - thickness) / 2, width(), thickness);
        lit = QRectF(track.left(), track.top(), track.width() * level_, thickness);
    }
    p.fillRect(track, dim);
    p.fillRect(lit, ConsolePalette::accentGreen());
}

} // namespace kalmo
