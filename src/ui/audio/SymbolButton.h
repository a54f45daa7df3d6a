#pragma once

#include <QToolButton>

namespace kalmo {

// A flat button that shows one symbol in one colour, as the rows of the audio sheets
// use them (play, stop, remove, the radio mark).
class SymbolButton : public QToolButton {
    Q_OBJECT
public:
    SymbolButton(const QString& symbol, const QColor& colour, int size, QWidget* parent = nullptr);

    QString symbol() const { return symbol_; }
    void setSymbol(const QString& symbol, const QColor& colour);

private:
    QString symbol_;
    int size_;
};

} // namespace kalmo
