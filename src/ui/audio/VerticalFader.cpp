/*
 * Maps gain to fader travel and back, and uses that mapping for drawing as well as for the mouse.
 * A press or drag turns the pointer's height into a gain with gainAt; edit then stores it for
 * display and emits gainEdited. A gain set by the owner goes through setGain and emits nothing, so
 * the owner can answer the signal with setGain without a loop.
 */
#include "ui/audio/VerticalFader.h"

#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace kalmo {

const QString VerticalFader::toolTipText =
    QStringLiteral("Drag to set this input's fader \u2014 double-click to reset to unity");

float FaderScale::decibels(float gain) {
    // Written as a negated test so that NaN also lands at the bottom rather than reaching the
    // logarithm.
    if (!(gain > 0.0f)) return minDecibels;
    return std::max(std::min(20.0f * std::log10(gain), maxDecibels), minDecibels);
}

// Two straight lines in decibels meet at unity. A gain of 0.5 is about -6 dB, which gives (-6 +
// 60) / 60 * 0.77 = 0.69 of the travel; +6 dB gives 6 / 12 * 0.23 + 0.77 = 0.885.
double FaderScale::position(float gain) {
    const double db = decibels(gain);
    if (db <= 0) return (db - minDecibels) / -minDecibels * unityPosition;
    return db / maxDecibels * (1.0 - unityPosition) + unityPosition;
}

// Inverse of position within the travel. Halfway to unity, p = 0.385 gives 0.5 * 60 - 60 = -30 dB,
// a gain of about 0.032. The top isn't capped here; dragTo keeps p at 1 or below.
float FaderScale::gainAt(double p) {
    float db;
    if (p <= 0)
        db = minDecibels;
    else if (p > unityPosition)
        db = static_cast<float>((p - unityPosition) / (1.0 - unityPosition)) * maxDecibels;
    else
        db = static_cast<float>(p / unityPosition) * -minDecibels + minDecibels;
    // The bottom means silence, not the 0.001 that -60 dB would give.
    if (db <= minDecibels) return 0.0f;
    return std::pow(10.0f, db / 20.0f);
}

QString FaderScale::readout(float gain) {
    if (!(gain > 0.0f)) return QStringLiteral("-\u221E");
    return QString::asprintf("%+.1f", static_cast<double>(decibels(gain)));
}

VerticalFader::VerticalFader(float gain, QWidget* parent) : QWidget(parent), gain_(gain) {
    setToolTip(toolTipText);
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
}

void VerticalFader::setGain(float gain) {
    if (gain == gain_) return;
    gain_ = gain;
    update();
}

QSize VerticalFader::sizeHint() const { return {trackWidth, readoutHeight + spacing + trackHeight}; }

QRect VerticalFader::trackRect() const { return {0, readoutHeight + spacing, trackWidth, trackHeight}; }

// The travel counts upwards and widget coordinates downwards, hence the 1 - position: unity lies
// at 140 * 0.23 = 32.2 below the track's top.
double VerticalFader::thumbCentre() const { return trackRect().height() * (1.0 - FaderScale::position(gain_)); }

void VerticalFader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    QFont f = systemFont(9, QFont::Medium);
    p.setFont(f);
    QColor text = ConsolePalette::secondaryText();
    text.setAlphaF(0.7f);
    p.setPen(text);
    p.drawText(QRect(0, 0, width(), readoutHeight), Qt::AlignCenter, readoutText());

    const QRectF track = trackRect();
    const double w = track.width(), h = track.height();
    const double cx = track.center().x();
    p.setPen(Qt::NoPen);
    p.setBrush(ConsolePalette::insetBackground());
    p.drawRoundedRect(QRectF(cx - 2, track.top(), 4, h), 2, 2);

    QColor mark = ConsolePalette::secondaryText();
    mark.setAlphaF(0.5f);
    p.fillRect(QRectF(cx - 7, track.top() + h * (1.0 - FaderScale::unityPosition), 14, 1), mark);

    const double t = thumbCentre();
    const double fill = std::max(0.0, h - t);
    p.setBrush(ConsolePalette::accentGreen());
    if (fill > 0) p.drawRoundedRect(QRectF(cx - 2, track.bottom() - fill, 4, fill), 2, 2);
    p.drawRoundedRect(QRectF(track.left() + (w - 28) / 2, track.top() + t - 5, 28, 10), 2, 2);
}

void VerticalFader::dragTo(double y) {
    const QRect track = trackRect();
    const double h = track.height();
    // A drag may leave the track; the clamp then holds the gain at the nearer end.
    const double local = std::clamp(y - track.top(), 0.0, h);
    edit(FaderScale::gainAt(1.0 - local / h));
}

// The new gain is stored first, so a slot that reads gain() already sees it. The signal goes out
// even when the value is unchanged.
void VerticalFader::edit(float gain) {
    setGain(gain);
    emit gainEdited(gain);
}

void VerticalFader::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The whole track takes the press, not only the drawn shapes.
    if (!trackRect().contains(event->position().toPoint())) return;
    dragging_ = true;
    dragTo(event->position().y());
}

void VerticalFader::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) dragTo(event->position().y());
}

void VerticalFader::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

void VerticalFader::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The double-click arrives in place of a second press. With dragging off, moving the pointer
    // before release can't overwrite the unity gain.
    dragging_ = false;
    edit(1.0f);
}

} // namespace kalmo
