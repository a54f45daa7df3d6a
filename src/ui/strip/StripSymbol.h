#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;

namespace kalmo {

// Draws the named symbol fitted and centred in `area`, in one colour (its drawing's
// own shading is kept where `tint` is invalid).
void drawStripSymbol(QPainter& painter, const QString& name, const QRectF& area,
                     const QColor& tint = QColor());

} // namespace kalmo
