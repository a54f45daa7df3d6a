/*
 * Draws a named symbol as a square centred in the given area, using pixmaps cached for the whole
 * application by name, pixel size and tint. A miss renders the icon and colours it before storing
 * it, so later paints only copy the pixmap.
 */
#include "ui/strip/StripSymbol.h"

#include "ui/style/SymbolIcon.h"

#include <QCoreApplication>
#include <QHash>
#include <QPainter>
#include <cmath>

namespace kalmo {

namespace {
QHash<QString, QPixmap>& tintedCache() {
    static QHash<QString, QPixmap> pixmaps;
    return pixmaps;
}
} // namespace

void drawStripSymbol(QPainter& painter, const QString& name, const QRectF& area, const QColor& tint) {
    if (area.isEmpty()) return;
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const double side = std::min(area.width(), area.height());
    // A 14-point side on a device ratio of 2 asks for 28 pixels. The minimum of 1 keeps a tiny
    // area from asking for an empty pixmap.
    const int px = std::max(1, int(std::lround(side * dpr)));
    // The tile buttons repaint with the live picture under them: each tinted symbol is
    // made once per size.
    QHash<QString, QPixmap>& tinted = tintedCache();
    const QString key = QStringLiteral("%1|%2|%3").arg(name).arg(px).arg(tint.isValid() ? tint.rgba64().toArgb32() : 0u);
    auto found = tinted.find(key);
    if (found == tinted.end()) {
        const QIcon icon = symbolIcon(name);
        // An unknown name draws nothing and is not cached, so it is looked up again on the next
        // paint.
        if (icon.isNull()) return;
        QPixmap made = icon.pixmap(QSize(px, px));
        if (tint.isValid()) {
            QPainter p(&made);
            // SourceIn replaces the colour but keeps the symbol's own transparency, so only its
            // shape is tinted.
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(made.rect(), tint);
        }
        // Pixmaps go with the application object, not after it.
        if (tinted.isEmpty()) qAddPostRoutine([] { tintedCache().clear(); });
        found = tinted.insert(key, made);
    }
    const QPixmap& pixmap = *found;
    const QRectF target(area.center().x() - side / 2, area.center().y() - side / 2, side, side);
    painter.drawPixmap(target, pixmap, QRectF(pixmap.rect()));
}

} // namespace kalmo
