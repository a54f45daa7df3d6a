/*
 * Draws a button whose dot and word are centred as one group on a rounded, bordered fill. Colours
 * arrive through setLook, which only repaints, because the size depends on nothing but the word
 * and its font. Measuring and painting share that font and the dot constants.
 */
#include "ui/main/StatusDotButton.h"

#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace kalmo {

namespace {
constexpr double cornerRadius = 4;
constexpr int verticalInset = 8;
constexpr double dotSize = 9;
constexpr double dotSpacing = 5;
} // namespace

StatusDotButton::StatusDotButton(const QString& word, QWidget* parent) : QAbstractButton(parent) {
    setText(word);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

void StatusDotButton::setLook(const QColor& dot, const QColor& foreground, const QColor& background) {
    dot_ = dot;
    foreground_ = foreground;
    background_ = background;
    update();
}

QFont StatusDotButton::wordFont() const {
    QFont f = font();
    setConsoleFontSize(f, 11);
    f.setWeight(QFont::DemiBold);
    return f;
}

QSize StatusDotButton::sizeHint() const {
    const QFontMetrics m(wordFont());
    const int contentHeight = std::max(m.height(), int(dotSize));
    // The 16 leaves 8 pixels on each side of the content: a word 40 pixels wide gives 9 + 5 + 40 +
    // 16 = 70.
    return {int(dotSize + dotSpacing) + m.horizontalAdvance(text()) + 16, contentHeight + 2 * verticalInset};
}

// A width of 0 lets a layout squeeze the button below its word, while the height is still asked
// for in full.
QSize StatusDotButton::minimumSizeHint() const { return {0, sizeHint().height()}; }

void StatusDotButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(ConsolePalette::disabledOpacity);
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(outline, cornerRadius, cornerRadius);
    // Keeps the dot and the word inside the rounded corners when the button is narrower than its
    // content.
    p.setClipPath(shape);
    p.fillPath(shape, background_);

    const QFont f = wordFont();
    const QFontMetricsF m(f);
    const double contentWidth = dotSize + dotSpacing + m.horizontalAdvance(text());
    const double left = (width() - contentWidth) / 2;
    const double centreY = height() / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(dot_);
    p.drawEllipse(QRectF(left, centreY - dotSize / 2, dotSize, dotSize));
    p.setFont(f);
    p.setPen(foreground_);
    p.drawText(QRectF(left + dotSize + dotSpacing, 0, m.horizontalAdvance(text()) + 1, height()),
               Qt::AlignVCenter | Qt::AlignLeft, text());

    // The clip runs along the middle of the border line and would cut away its outer half.
    p.setClipping(false);
    p.setPen(QPen(ConsolePalette::panelBorder(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
}

} // namespace kalmo
