/*
 * Turns a level into a row of coloured segments. Free functions work out each segment's colour,
 * lit state, opacity and rectangle from its index and the count alone, and paintEvent joins them,
 * so they can be used without a widget. The widget holds just the level and its fixed layout;
 * setLevel stores a new level and asks for a repaint, which computes everything afresh.
 */
#include "ui/style/MiniVUMeter.h"

#include "ui/style/ConsolePalette.h"
#include "ui/style/SystemColors.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace kalmo {

// With 12 segments the position is index / 11: indices 0 to 7 are green (7 / 11 is 0.64), 8 and 9
// yellow (0.73, 0.82), 10 and 11 red (0.91, 1).
MeterSegmentColor meterSegmentColor(int index, int count) {
    // A lone segment divides by zero: the position is not a number and fails both tests.
    const double position = double(index) / double(count - 1);
    if (position > 0.85) return MeterSegmentColor::red;
    if (position > 0.65) return MeterSegmentColor::yellow;
    return MeterSegmentColor::green;
}

QColor meterSegmentQColor(MeterSegmentColor colour) {
    switch (colour) {
    case MeterSegmentColor::red: return SystemColors::red();
    case MeterSegmentColor::yellow: return SystemColors::yellow();
    case MeterSegmentColor::green: break;
    }
    return ConsolePalette::accentGreen();
}

bool meterSegmentLit(int index, int count, float level) {
    if (count <= 0) return false;
    // Of 10 segments a level of 0.5 lights indices 0 to 4, since (4 + 1) / 10 equals it. The last
    // segment needs a full 1.0, and a level below 0.1 lights none.
    const float threshold = float(index + 1) / float(count);
    return threshold <= level;  // false for a level that is not a number
}

double meterSegmentOpacity(int index, int count, float level) {
    return meterSegmentLit(index, count, level) ? 1.0 : 0.15;
}

std::vector<QRectF> meterSegmentRects(QSizeF size, int count, Qt::Orientation orientation,
                                      double thickness) {
    std::vector<QRectF> rects;
    if (count <= 0) return rects;
    const bool horizontal = orientation == Qt::Horizontal;
    const double length = horizontal ? size.width() : size.height();
    const double across = horizontal ? size.height() : size.width();
    // The gaps come off first: 10 segments in a length of 100 leave 100 - 18 = 82, so 8.2 each.
    // When the gaps alone exceed the length, the clamp gives empty rectangles instead of negative
    // ones.
    const double each = std::max(0.0, (length - MiniVUMeter::segmentSpacing * (count - 1)) / count);
    // Negative when the thickness exceeds the widget, so the segments then stick out equally on
    // both sides.
    const double offset = (across - thickness) / 2;
    rects.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const double along = i * (each + MiniVUMeter::segmentSpacing);
        if (horizontal)
            rects.emplace_back(along, offset, each, thickness);
        else
            rects.emplace_back(offset, size.height() - along - each, thickness, each);
    }
    return rects;
}

MiniVUMeter::MiniVUMeter(float level, int segmentCount, Qt::Orientation orientation, double segmentThickness,
                         QWidget* parent)
    : QWidget(parent), level_(level), segmentCount_(segmentCount), orientation_(orientation),
      segmentThickness_(segmentThickness) {
    // Clicks go to whatever lies beneath the meter.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (orientation == Qt::Horizontal)
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    else
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

void MiniVUMeter::setLevel(float level) {
    if (level == level_) return;
    level_ = level;
    update();
}

QSize MiniVUMeter::sizeHint() const {
    const int across = int(std::ceil(segmentThickness_));
    // 8 a segment includes its gap: 10 segments ask for 80, which leaves 6.2 for each.
    const int along = std::max(0, segmentCount_) * 8;
    return orientation_ == Qt::Horizontal ? QSize(along, across) : QSize(across, along);
}

// The length may shrink to nothing in a tight layout; only the thickness is held.
QSize MiniVUMeter::minimumSizeHint() const {
    const int across = int(std::ceil(segmentThickness_));
    return orientation_ == Qt::Horizontal ? QSize(0, across) : QSize(across, 0);
}

void MiniVUMeter::paintEvent(QPaintEvent*) {
    if (segmentCount_ <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const auto rects = meterSegmentRects(QSizeF(size()), segmentCount_, orientation_, segmentThickness_);
    for (int i = 0; i < segmentCount_; ++i) {
        QColor c = meterSegmentQColor(meterSegmentColor(i, segmentCount_));
        // Replaces the colour's own opacity, so an unlit segment keeps its hue.
        c.setAlphaF(float(meterSegmentOpacity(i, segmentCount_, level_)));
        QPainterPath path;
        path.addRoundedRect(rects[std::size_t(i)], 1, 1);
        p.fillPath(path, c);
    }
}

} // namespace kalmo
