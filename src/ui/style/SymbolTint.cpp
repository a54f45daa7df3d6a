/*
 * Paints a symbol's shape in a single colour, at the resolution of the target device. paintSymbol
 * asks for the device's pixel ratio, has tintedSymbol make the pixmap and places it.
 */
#include "ui/style/SymbolTint.h"

#include "ui/style/SymbolIcon.h"

#include <QPainter>

namespace kalmo {

QPixmap tintedSymbol(const QString& name, const QColor& colour, int size, qreal devicePixelRatio) {
    // Size 16 at a ratio of 1.5 gives 24 device pixels; never below 1, so the pixmap is not null.
    const int device = std::max(1, qRound(size * devicePixelRatio));
    QPixmap pixmap(device, device);
    pixmap.fill(Qt::transparent);
    const QIcon icon = symbolIcon(name);
    if (!icon.isNull()) {
        QPainter p(&pixmap);
        icon.paint(&p, QRect(0, 0, device, device));
        // Keep the drawing's shape, take the colour.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(pixmap.rect(), colour);
    }
    // Set only after drawing: until then the painter's coordinates are device pixels, as the
    // rectangles above assume.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

void paintSymbol(QPainter& painter, const QRectF& area, const QString& name, const QColor& colour,
                 int size) {
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPixmap pixmap = tintedSymbol(name, colour, size, ratio);
    // A size of 16 in a 40 by 20 area at the origin starts at (12, 2).
    const QPointF topLeft(area.center().x() - size / 2.0, area.center().y() - size / 2.0);
    painter.drawPixmap(topLeft, pixmap);
}

} // namespace kalmo
