/*
 * Tints the symbol into an icon for the button's size and the device pixel ratio at the moment of
 * the call, so each change of symbol or colour renders anew.
 */
#include "ui/audio/SymbolButton.h"

#include "ui/style/SymbolTint.h"

namespace kalmo {

SymbolButton::SymbolButton(const QString& symbol, const QColor& colour, int size, QWidget* parent)
    : QToolButton(parent), size_(size) {
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setIconSize(QSize(size, size));
    setSymbol(symbol, colour);
}

void SymbolButton::setSymbol(const QString& symbol, const QColor& colour) {
    symbol_ = symbol;
    setIcon(QIcon(tintedSymbol(symbol, colour, size_, devicePixelRatioF())));
}

} // namespace kalmo
