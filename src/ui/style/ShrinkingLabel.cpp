/*
 * Refits the font whenever the text, the base font or the width changes. Each fit starts from
 * base_, not from the font in use, so the text grows back when there is room again.
 */
#include "ui/style/ShrinkingLabel.h"

#include <algorithm>
#include <cmath>
#include <QFontMetricsF>

namespace kalmo {

ShrinkingLabel::ShrinkingLabel(const QString& text, const QFont& font, double minimumScale, QWidget* parent)
    : QLabel(text, parent), base_(font), minimumScale_(minimumScale) {
    setWordWrap(false);
    setFont(base_);
    // The width comes from the layout alone, so a change of font cannot alter the width it was
    // fitted to.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ShrinkingLabel::setLabelText(const QString& text) {
    if (text == this->text()) return;
    setText(text);
    refit();
}

void ShrinkingLabel::setBaseFont(const QFont& font) {
    base_ = font;
    refit();
}

QFont ShrinkingLabel::fittedFont(const QFont& base, const QString& text, double width, double minimumScale) {
    QFont f = base;
    const double natural = QFontMetricsF(base).horizontalAdvance(text);
    if (natural <= width || natural <= 0) return f;
    // Text 200 wide in 150 gives 0.75. In 60 it would give 0.3, but a least scale of 0.5 wins and
    // the text is still too wide.
    const double scale = std::max(minimumScale, width / natural);
    // A font set in points reports a pixel size of -1 and is scaled in points instead.
    if (base.pixelSize() > 0)
        f.setPixelSize(std::max(1, int(std::floor(base.pixelSize() * scale))));
    else
        f.setPointSizeF(base.pointSizeF() * scale);
    return f;
}

QSize ShrinkingLabel::minimumSizeHint() const {
    return {0, QFontMetrics(base_).height() + contentsMargins().top() + contentsMargins().bottom()};
}

void ShrinkingLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refit();
}

void ShrinkingLabel::refit() {
    // Without any room yet, the huge width keeps the base size.
    const double room = contentsRect().width();
    setFont(fittedFont(base_, text(), room > 0 ? room : 1e9, minimumScale_));
}

} // namespace kalmo
