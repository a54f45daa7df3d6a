/*
 * Draws the flat keys and titles of the panels. The setters of a key only store a value and ask
 * for a repaint, and those that change its size hint also tell the layout around it; painting then
 * derives font, colours and text afresh from the stored state.
 */
#include "ui/main/PanelKey.h"

#include "ui/style/ShrinkingLabel.h"
#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"
#include "ui/style/SystemColors.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace kalmo {

QLabel* makePanelTitle(const QString& text, double fontSize, QWidget* parent) {
    auto* title = new QLabel(text, parent);
    QFont font = title->font();
    setConsoleFontSize(font, fontSize);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    title->setFont(font);
    // HexArgb writes the alpha into the colour; the plain name would drop it and the title would
    // be drawn at full strength.
    title->setStyleSheet(QStringLiteral("color: %1;")
                             .arg(SystemColors::withAlpha(ConsolePalette::secondaryText(), 0.6).name(QColor::HexArgb)));
    title->setAlignment(Qt::AlignHCenter);
    return title;
}


namespace {
constexpr double cornerRadius = 4;
constexpr int sideInset = 2;
} // namespace

PanelKey::PanelKey(const QString& label, double fontSize, int verticalMargin, const QColor& litFill,
                   QWidget* parent)
    : QAbstractButton(parent), fontSize_(fontSize), verticalMargin_(verticalMargin), litFill_(litFill) {
    setText(label);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

void PanelKey::setLit(bool lit) {
    if (lit == lit_) return;
    lit_ = lit;
    update();
}

void PanelKey::setLitFill(const QColor& fill) {
    litFill_ = fill;
    update();
}

void PanelKey::setContentOpacity(double opacity) {
    opacity_ = opacity;
    update();
}

void PanelKey::setMinimumTextScale(double scale) {
    minimumTextScale_ = scale;
    update();
}

void PanelKey::setLabel(const QString& label) {
    if (label == text()) return;
    setText(label);
    updateGeometry();
}

void PanelKey::setCompaction(PanelCompaction compaction) {
    if (compaction == compaction_) return;
    compaction_ = compaction;
    updateGeometry();
    update();
}

// The floor of 1 keeps text off the border: a margin of 4 at a gap share of 0.6 gives 2.4, so 2,
// while a margin of 1 at 0.25 rounds to 0 and is raised to 1.
int PanelKey::verticalMargin() const { return scaledLength(verticalMargin_, compaction_.gapScale, 1); }

QColor PanelKey::labelColor() const { return lit_ ? QColor(Qt::white) : ConsolePalette::secondaryText(); }

QColor PanelKey::fillColor() const { return lit_ ? litFill_ : ConsolePalette::insetBackground(); }

QFont PanelKey::labelFont() const {
    QFont f = font();
    setConsoleFontSize(f, fontSize_ * compaction_.fontScale);
    f.setWeight(QFont::DemiBold);
    return f;
}

QSize PanelKey::sizeHint() const {
    const QFontMetrics m(labelFont());
    return {m.horizontalAdvance(text()) + 2 * sideInset, m.height() + 2 * verticalMargin()};
}

// The width of 0 lets a narrow row squeeze the key below its label, which painting then shrinks or
// cuts; the height gives way only through the compaction.
QSize PanelKey::minimumSizeHint() const { return {0, sizeHint().height()}; }

void PanelKey::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A stroke 1 wide is centred on its path, so the half-pixel inset makes the straight edges
    // cover whole pixels inside the widget.
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(outline, cornerRadius, cornerRadius);
    p.setClipPath(shape);
    p.setOpacity(opacity_);
    p.fillPath(shape, fillColor());
    const QRectF textArea = QRectF(rect()).adjusted(sideInset, 0, -sideInset, 0);
    const QFont f = ShrinkingLabel::fittedFont(labelFont(), text(), textArea.width(), minimumTextScale_);
    p.setFont(f);
    p.setPen(labelColor());
    // Cuts the text only where it is still too wide at the least text scale.
    const QString shown = QFontMetricsF(f).elidedText(text(), Qt::ElideRight, textArea.width());
    p.drawText(textArea, Qt::AlignCenter | Qt::TextSingleLine, shown);
    // Opacity and clip are reset before the border, which would otherwise fade with the content
    // and lose the outer half of its stroke.
    p.setOpacity(1.0);
    p.setClipping(false);
    p.setPen(QPen(ConsolePalette::panelBorder(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
}

} // namespace kalmo
