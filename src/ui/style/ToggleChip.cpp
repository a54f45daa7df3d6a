/*
 * Draws an on/off chip and runs the owner's action when it is clicked. A click leaves isActive_
 * alone; the look follows when the owner calls setActive, and a repaint takes fill and caption
 * colour from that one flag.
 */
#include "ui/style/ToggleChip.h"

#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"

#include <QPainter>
#include <QPainterPath>

namespace kalmo {

QColor toggleChipTextColor(bool isActive) {
    return isActive ? QColor(Qt::white) : ConsolePalette::secondaryText();
}

QColor toggleChipFillColor(bool isActive, const QColor& activeColor) {
    return isActive ? activeColor : ConsolePalette::insetBackground();
}

ToggleChip::ToggleChip(const QString& label, bool isActive, const QColor& activeColor, std::function<void()> action,
                       QWidget* parent)
    : QAbstractButton(parent), isActive_(isActive), activeColor_(activeColor), action_(std::move(action)) {
    setText(label);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // An empty action is allowed: the click then does nothing, where calling it would throw.
        if (action_) action_();
    });
}

void ToggleChip::setActive(bool active) {
    if (active == isActive_) return;
    isActive_ = active;
    update();
}

QFont ToggleChip::labelFont() const {
    // Starts from the widget's own font, so the family follows it; measuring and painting both use
    // this result and must agree.
    QFont f = font();
    setConsoleFontSize(f, fontPointSize);
    f.setBold(true);
    return f;
}

QSize ToggleChip::sizeHint() const {
    const QFontMetrics m(labelFont());
    return {m.horizontalAdvance(text()) + 8, m.height() + 2 * verticalMargin};
}

// No least width, so a row of chips can be squeezed; the height is kept.
QSize ToggleChip::minimumSizeHint() const { return {0, sizeHint().height()}; }

void ToggleChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(outline, cornerRadius, cornerRadius);
    // The caption is not shortened with dots: what does not fit is cut at the chip's rounded edge.
    p.setClipPath(shape);
    p.fillPath(shape, fillColor());
    p.setFont(labelFont());
    p.setPen(textColor());
    p.drawText(rect().adjusted(0, verticalMargin, 0, -verticalMargin), Qt::AlignCenter, text());
    p.setPen(QPen(ConsolePalette::panelBorder(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
}

} // namespace kalmo
