/*
 * Draws one line of text as a glyph path filled with the brand gradient. Measuring and painting
 * both build their font in wordmarkFont(), so the size asked for matches what is drawn.
 */
#include "ui/style/BrandWordmark.h"

#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"

#include <QPainter>
#include <QPainterPath>

namespace kalmo {

BrandWordmark::BrandWordmark(const QString& text, double fontSize, QWidget* parent)
    : QWidget(parent), text_(text), fontSize_(fontSize) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void BrandWordmark::setText(const QString& text) {
    text_ = text;
    // The size policy is fixed, so the layout has to ask for the new sizeHint(); a repaint alone
    // would keep the old width.
    updateGeometry();
    update();
}

void BrandWordmark::setFontSize(double size) {
    fontSize_ = size;
    updateGeometry();
    update();
}

QFont BrandWordmark::wordmarkFont() const {
    QFont f = font();
    setConsoleFontSize(f, fontSize_ > 0 ? fontSize_ : 1);
    f.setWeight(QFont::Black);
    f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return f;
}

QSize BrandWordmark::sizeHint() const {
    const QFontMetrics m(wordmarkFont());
    return {m.horizontalAdvance(text_), m.height()};
}

void BrandWordmark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont f = wordmarkFont();
    const QFontMetrics m(f);
    QPainterPath glyphs;
    // addText() wants the baseline, not the top: at height 40 with a 30 high font of ascent 24, it
    // lies at 5 + 24 = 29.
    glyphs.addText(QPointF(0, (height() - m.height()) / 2.0 + m.ascent()), f, text_);
    p.fillPath(glyphs, ConsolePalette::brandGradient(glyphs.boundingRect()));
}

} // namespace kalmo
