/*
 * Turns a Style into a QLabel's font and text colour once, in the constructor; the label then
 * paints itself.
 */
#include "ui/style/ConsoleLabel.h"

#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"

#include <QFontDatabase>

namespace kalmo {

ConsoleLabel::ConsoleLabel(const QString& text, Style style, QWidget* parent)
    : QLabel(text, parent), style_(style) {
    // Fixed-width digits come from changing the whole font, so letters become fixed-width too.
    QFont f = style.monospacedDigits ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : font();
    setConsoleFontSize(f, style.pointSize);
    // Bold wins over any weight given.
    f.setWeight(style.bold ? QFont::Bold : style.weight);
    if (style.letterSpacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, style.letterSpacing);
    setFont(f);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, textColor());
    setPalette(p);
}

QColor ConsoleLabel::textColor() const {
    QColor c = ConsolePalette::secondaryText();
    c.setAlphaF(static_cast<float>(style_.opacity));
    return c;
}

} // namespace kalmo
