#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;

namespace kalmo {

// The named symbol drawn in one colour (its own opacity included) in a square of
// `size` logical pixels; a transparent pixmap for a name without a drawing.
QPixmap tintedSymbol(const QString& name, const QColor& colour, int size, qreal devicePixelRatio = 1.0);

// Draws the named symbol in `colour`, centred in `area`, `size` logical pixels square.
void paintSymbol(QPainter& painter, const QRectF& area, const QString& name, const QColor& colour,
                 int size);

} // namespace kalmo
