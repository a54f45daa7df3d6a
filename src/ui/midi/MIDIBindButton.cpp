/*
 * Draws a learn button whose caption and colours follow from two flags, learning and bound. look()
 * turns the flags into a Look, setState() stores them and asks for a new size or a repaint, and
 * paintEvent() draws the current Look. The caption is also kept as the button's text, which
 * sizeHint() measures, so the two must stay the same.
 */
#include "ui/midi/MIDIBindButton.h"

#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"
#include "ui/style/SymbolTint.h"

#include <QPainter>
#include <QPainterPath>

namespace kalmo {

MIDIBindButton::Look MIDIBindButton::look(const std::optional<QString>& label, bool isLearning, bool isBound,
                                          const QColor& boundColor) {
    // Learning is tested first, so a bound target that is being learned again shows as learning. A
    // fixed label gives way to the short "…" here.
    if (isLearning)
        return {label ? QStringLiteral("\u2026") : QStringLiteral("Waiting\u2026"), ConsolePalette::accentPurple(),
                QColor(Qt::white)};
    if (isBound) return {label.value_or(QStringLiteral("Bound")), boundColor, QColor(Qt::white)};
    return {label.value_or(QStringLiteral("Learn")), ConsolePalette::insetBackground(), ConsolePalette::secondaryText()};
}

MIDIBindButton::MIDIBindButton(std::optional<QString> label, QColor boundColor, QWidget* parent)
    : QAbstractButton(parent), label_(std::move(label)), boundColor_(std::move(boundColor)) {
    setText(currentLook().caption);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

void MIDIBindButton::setState(bool isLearning, bool isBound) {
    if (isLearning == isLearning_ && isBound == isBound_) return;
    isLearning_ = isLearning;
    isBound_ = isBound;
    const QString caption = currentLook().caption;
    // The width depends on the caption alone, so a mere colour change needs a repaint but no new
    // layout.
    if (caption != text()) {
        setText(caption);
        updateGeometry();
    }
    update();
}

QFont MIDIBindButton::captionFont() const { return systemFont(10, QFont::Bold); }

// A caption 30 wide gives 10 + 4 + 30 for the content and 8 on each side, 60 in all.
QSize MIDIBindButton::sizeHint() const {
    const QFontMetrics m(captionFont());
    const int content = symbolSize + gap + m.horizontalAdvance(text());
    return {content + 2 * sidePadding, std::max(m.height(), symbolSize) + 2 * topPadding};
}

void MIDIBindButton::paintEvent(QPaintEvent*) {
    const Look l = currentLook();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.35);
    QPainterPath shape;
    // Inset by half a pixel so that the one-pixel border drawn last lies wholly inside the widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    p.setClipPath(shape);
    p.fillPath(shape, l.fill);

    const QFontMetrics m(captionFont());
    const int content = symbolSize + gap + m.horizontalAdvance(l.caption);
    // Centres symbol and caption together, but keeps the side padding when room is short, so a
    // long caption loses its right end and not the symbol.
    const int left = std::max(sidePadding, (width() - content) / 2);
    paintSymbol(p, QRectF(left, 0, symbolSize, height()), QStringLiteral("pianokeys"), l.content, symbolSize);
    p.setFont(captionFont());
    p.setPen(l.content);
    p.drawText(QRect(left + symbolSize + gap, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter, l.caption);

    p.setPen(QPen(ConsolePalette::panelBorder(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
}

} // namespace kalmo
