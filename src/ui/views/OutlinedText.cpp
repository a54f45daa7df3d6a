/*
 * Paints the black copies first and the coloured text last, so that the colour covers the middle
 * and only a black rim is left.
 */
#include "ui/views/OutlinedText.h"

#include <QPainter>

namespace kalmo {

std::vector<QPointF> OutlinedText::outlineOffsets(double strokeWidth) {
    std::vector<QPointF> offsets;
    if (strokeWidth == 0) return offsets;
    const double s = strokeWidth;
    // A width of 2 gives (-2, -2), (-2, 0), (-2, 2), (0, -2) and so on.
    for (double dx : {-s, 0.0, s})
        for (double dy : {-s, 0.0, s})
            if (dx != 0 || dy != 0) offsets.emplace_back(dx, dy);
    return offsets;
}

void OutlinedText::paint(QPainter& painter, const QRectF& area) const {
    painter.save();
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (const QPointF& d : outlineOffsets(strokeWidth))
        painter.drawText(area.translated(d), Qt::AlignCenter, text);
    painter.setPen(color);
    painter.drawText(area, Qt::AlignCenter, text);
    painter.restore();
}

} // namespace kalmo
