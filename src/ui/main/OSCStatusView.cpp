/*
 * Paints a small pill whose dot and text are read from the receiver at each paint, so no copy of
 * its state is kept here. sizeHint() and paintEvent() share the padding constants and textFont(),
 * and have to change together or the text no longer fits.
 */
#include "ui/main/OSCStatusView.h"

#include "control/OSCReceiver.h"
#include "ui/style/ConsolePalette.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace kalmo {

const QString OSCStatusView::toolTipText =
    QStringLiteral("Send /kalmo/play/<n> (n = tile position) to take that input directly to Program");

namespace {
constexpr int dotSize = 6;
constexpr int gap = 4;
constexpr int padX = 8;
constexpr int padY = 6;
} // namespace

OSCStatusView::OSCStatusView(OSCReceiver& receiver, QWidget* parent) : QWidget(parent), receiver_(receiver) {
    setToolTip(toolTipText);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&receiver_, &OSCReceiver::isListeningChanged, this, [this] { update(); });
    connect(&receiver_, &OSCReceiver::portChanged, this, [this] {
        // The text's width depends on the port, for example from 8000 to 10000, so the layout must
        // ask for the size again.
        updateGeometry();
        update();
    });
}

QColor OSCStatusView::dotColor() const {
    return receiver_.isListening() ? ConsolePalette::accentGreen() : ConsolePalette::panelBorder();
}

QString OSCStatusView::text() const { return QStringLiteral("OSC :") + QString::number(receiver_.port()); }

QFont OSCStatusView::textFont() const {
    QFont f = font();
    f.setPixelSize(11);
    f.setWeight(QFont::Medium);
    return f;
}

QSize OSCStatusView::sizeHint() const {
    const QFontMetrics fm(textFont());
    // That is 26 pixels plus the text's width, and at least 18 high.
    return {padX * 2 + dotSize + gap + fm.horizontalAdvance(text()), padY * 2 + std::max(dotSize, fm.height())};
}

void OSCStatusView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A one pixel pen is centred on its path; the half pixel inset keeps the whole border inside
    // the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, 4, 4);
    p.fillPath(shape, ConsolePalette::insetBackground());
    p.setPen(QPen(ConsolePalette::panelBorder(), 1));
    p.drawPath(shape);
    const int cy = height() / 2;
    // The dot gets no outline; the text needs its pen set again below.
    p.setPen(Qt::NoPen);
    p.setBrush(dotColor());
    p.drawEllipse(QRectF(padX, cy - dotSize / 2.0, dotSize, dotSize));
    QColor textColour = ConsolePalette::secondaryText();
    textColour.setAlphaF(0.7f);
    p.setPen(textColour);
    p.setFont(textFont());
    p.drawText(QRect(padX + dotSize + gap, 0, width() - padX * 2 - dotSize - gap, height()),
               Qt::AlignVCenter | Qt::AlignLeft, text());
}

} // namespace kalmo
