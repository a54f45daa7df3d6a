#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <vector>

class QPainter;

namespace kalmo {

// Text with a black outline: eight black copies shifted around the coloured text.
// A plain value the readouts paint with; it owns no widget.
struct OutlinedText {
    QString text;
    QFont font;
    QColor color;
    // The outline width; 0 draws the coloured text alone.
    double strokeWidth = 0;

    // The shifts of the black copies, dx outer and dy inner over (-s, 0, +s), without
    // (0, 0); empty for s = 0.
    static std::vector<QPointF> outlineOffsets(double strokeWidth);

    // Draws the text centred in `area`.
    void paint(QPainter& painter, const QRectF& area) const;

    bool operator==(const OutlinedText&) const = default;
};

} // namespace kalmo
