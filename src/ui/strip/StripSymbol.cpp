#include "ui/strip/StripSymbol.h"

#include "ui/style/SymbolIcon.h"

#include <QPainter>
#include <cmath>

namespace kalmo {

void drawStripSymbol(QPainter& painter, const QString& name, const QRectF& area, const QColor& tint) {
    const QIcon icon = symbolIcon(name);
    if (icon.isNull() || area.isEmpty()) return;
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const double side = std::min(area.width(), area.height());
    const int px = std::max(1, int(std::lround(side * dpr)));
    QPixmap pixmap = icon.pixmap(QSize(px, px));
    if (tint.isValid()) {
        QPainter p(&pixmap);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(pixmap.rect(), tint);
    }
    const QRectF target(area.center().x() - side / 2, area.center().y() - side / 2, side, side);
    painter.drawPixmap(target, pixmap, QRectF(pixmap.rect()));
}

} // namespace kalmo
