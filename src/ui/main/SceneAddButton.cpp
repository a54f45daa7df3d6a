/*
 * Draws the square plus button by hand and leaves mouse, key and focus handling to
 * QAbstractButton, whose clicked() signal reports the click.
 */
#include "ui/main/SceneAddButton.h"

#include "ui/style/SymbolTint.h"
#include "ui/style/ConsolePalette.h"

#include <QPainter>
#include <QPainterPath>

namespace kalmo {

SceneAddButton::SceneAddButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(side, side);
    setToolTip(QStringLiteral("Add a scene"));
    setAccessibleName(QStringLiteral("Add a scene"));
}

void SceneAddButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Half a pixel in on each side puts the one-pixel border on pixel centres: across 28 pixels
    // the outline runs from 0.5 to 27.5.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    p.fillPath(shape, ConsolePalette::insetBackground());
    QColor symbol = ConsolePalette::secondaryText();
    symbol.setAlphaF(0.7f);
    paintSymbol(p, QRectF(rect()), QStringLiteral("plus"), symbol, 11);
    p.setPen(QPen(ConsolePalette::panelBorder(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
}

} // namespace kalmo
