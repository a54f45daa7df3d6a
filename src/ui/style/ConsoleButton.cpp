/*
 * Paints a button wholly by hand from two flags, active and disabled, and runs a stored callback
 * when Qt reports a click. The setters change a flag or the title and ask for a repaint;
 * paintEvent then takes its colours and font from the public getters. Qt's own text holds the
 * upper-case caption, while the title is kept as given.
 */
#include "ui/style/ConsoleButton.h"

#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"

#include <QPainter>
#include <QPainterPath>

namespace kalmo {

namespace {
constexpr double cornerRadius = 4;
constexpr int verticalPadding = 10;
} // namespace

ConsoleButton::ConsoleButton(const QString& title, bool isActive, bool isDisabled, std::function<void()> action,
                             QWidget* parent)
    : QAbstractButton(parent), title_(title), isActive_(isActive), isDisabled_(isDisabled),
      action_(std::move(action)) {
    setText(title.toUpper());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // Qualified because this class's setDisabled() hides the one of QWidget, which is what stops
    // the clicks.
    QWidget::setDisabled(isDisabled_);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (action_ && !isDisabled_) action_();
    });
}

void ConsoleButton::setTitle(const QString& title) {
    // Compared as given, so going from "Go" to "GO" still stores the new title though the caption
    // looks the same.
    if (title == title_) return;
    title_ = title;
    setText(title.toUpper());
}

void ConsoleButton::setActive(bool active) {
    if (active == isActive_) return;
    isActive_ = active;
    update();
}

void ConsoleButton::setDisabled(bool disabled) {
    // Kept apart from Qt's enabled state, which also turns off with a disabled parent; the caption
    // colour follows this flag alone.
    isDisabled_ = disabled;
    QWidget::setDisabled(disabled);
    update();
}

QColor ConsoleButton::captionColor() const {
    if (isDisabled_) {
        QColor c = ConsolePalette::secondaryText();
        c.setAlphaF(0.35f);
        return c;
    }
    return isActive_ ? QColor(Qt::white) : ConsolePalette::secondaryText();
}

QColor ConsoleButton::fillColor() const {
    return isActive_ ? ConsolePalette::buttonFill() : ConsolePalette::insetBackground();
}

QFont ConsoleButton::captionFont() const {
    QFont f = font();
    setConsoleFontSize(f, 12);
    f.setWeight(QFont::Medium);
    return f;
}

QSize ConsoleButton::sizeHint() const {
    const QFontMetrics m(captionFont());
    return {m.horizontalAdvance(text()) + 2 * verticalPadding, m.height() + 2 * verticalPadding};
}

// A zero width lets a layout squeeze the button below its caption's width; the height is held.
QSize ConsoleButton::minimumSizeHint() const { return {0, sizeHint().height()}; }

void ConsoleButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a unit in on each side, the 1 wide outline fills whole pixels inside the widget: a
    // width of 100 runs from 0.5 to 99.5.
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(outline, cornerRadius, cornerRadius);
    p.setClipPath(shape);
    p.fillPath(shape, fillColor());
    p.setFont(captionFont());
    p.setPen(captionColor());
    p.drawText(rect(), Qt::AlignCenter, text());
    // The clip runs along the middle of the outline, so leaving it on would cut away the outer
    // half of the stroke.
    p.setClipping(false);
    p.setPen(QPen(ConsolePalette::panelBorder(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
}

} // namespace kalmo
