/*
 * Draws a label and an on/off track over QAbstractButton, which keeps the checked state and flips
 * it on a click. Painting reads that state for the track fill, the knob's place and the knob's
 * colour. sizeHint() and trackRect() share the same constants and must change together.
 */
#include "ui/style/ConsoleSwitch.h"

#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"

#include <QPainter>

namespace kalmo {

namespace {
constexpr int trackWidth = 30;
constexpr int trackHeight = 17;
constexpr int gap = 6;
} // namespace

ConsoleSwitch::ConsoleSwitch(const QString& label, const QColor& tint, QWidget* parent)
    : QAbstractButton(parent), tint_(tint) {
    setText(label);
    // Without this a click would not change isChecked() and the switch would stay off.
    setCheckable(true);
    setFont(systemFont(11));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QColor ConsoleSwitch::trackColor() const { return isChecked() ? tint_ : ConsolePalette::insetBackground(); }

QSize ConsoleSwitch::sizeHint() const {
    const QFontMetrics m(font());
    // The extra 2 leaves one unit on either side for the outline: a label 40 wide gives 40 + 6 +
    // 30 + 2 = 78, and the track starts at 47.
    return {m.horizontalAdvance(text()) + gap + trackWidth + 2, std::max(m.height(), trackHeight) + 2};
}

QRectF ConsoleSwitch::trackRect() const {
    return QRectF(width() - trackWidth - 1, (height() - trackHeight) / 2.0, trackWidth, trackHeight);
}

void ConsoleSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(ConsolePalette::secondaryText());
    p.drawText(QRect(0, 0, width() - trackWidth - gap, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    const QRectF track = trackRect();
    const double r = track.height() / 2;
    p.setPen(QPen(ConsolePalette::panelBorder(), 1));
    p.setBrush(trackColor());
    p.drawRoundedRect(track, r, r);
    // Two units of track show around the knob: 17 - 4 = 13 across, starting at left + 2 when off
    // and at left + 15 when on.
    const double knob = track.height() - 4;
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? QColor(Qt::white) : ConsolePalette::secondaryText());
    p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

} // namespace kalmo
