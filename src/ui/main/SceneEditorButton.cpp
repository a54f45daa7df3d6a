/*
 * Paints and measures a button that centres a symbol and a text as one group on a rounded fill.
 * The size hint and the painting add up the same constants in the same label font, so a button at
 * its hinted width has equal padding left and right. Text and colours can be replaced later; the
 * symbol stays the one given at construction.
 */
#include "ui/main/SceneEditorButton.h"

#include "ui/style/SymbolTint.h"
#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"

#include <QPainter>
#include <QPainterPath>

namespace kalmo {

namespace {
constexpr int symbolSize = 10;
constexpr int gap = 4;
constexpr int sidePadding = 8;
constexpr int topPadding = 5;
constexpr double cornerRadius = 4;
} // namespace

SceneEditorButton::SceneEditorButton(const QString& symbol, const QString& text, bool stretches,
                                     QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), background_(ConsolePalette::insetBackground()),
      labelColour_(ConsolePalette::secondaryText()) {
    setText(text);
    setSizePolicy(stretches ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SceneEditorButton::setLook(const QString& text, const QColor& background,
                                const QColor& labelColour) {
    // Compared before setText, which would make both sides equal. A change of colour alone
    // repaints without asking for a new layout.
    const bool resized = text != this->text();
    setText(text);
    background_ = background;
    labelColour_ = labelColour;
    if (resized) updateGeometry();
    update();
}

QFont SceneEditorButton::labelFont() const {
    QFont f = font();
    setConsoleFontSize(f, 10);
    f.setWeight(QFont::Medium);
    return f;
}

QSize SceneEditorButton::sizeHint() const {
    const QFontMetrics m(labelFont());
    const int content = symbolSize + gap + m.horizontalAdvance(text());
    // A text 50 pixels wide gives 10 + 4 + 50 + 2 * 8 = 80.
    return {content + 2 * sidePadding, std::max(m.height(), symbolSize) + 2 * topPadding};
}

void SceneEditorButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Half a pixel in, so the one-pixel border centred on this path falls inside the widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    p.fillPath(shape, background_);

    const QFontMetrics m(labelFont());
    const int content = symbolSize + gap + m.horizontalAdvance(text());
    const int left = (width() - content) / 2;
    paintSymbol(p, QRectF(left, 0, symbolSize, height()), symbol_, labelColour_, symbolSize);
    p.setFont(labelFont());
    p.setPen(labelColour_);
    // The rectangle runs past the right edge; with left alignment only its start places the text.
    p.drawText(QRect(left + symbolSize + gap, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter,
               text());

    p.setPen(QPen(ConsolePalette::panelBorder(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
}

} // namespace kalmo
