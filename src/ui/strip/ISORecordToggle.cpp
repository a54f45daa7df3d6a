/*
 * Paints a dot whose colour is read from the arming set at each paint. A click only asks the set
 * to toggle; the tooltip and the repaint follow from the set's change signal through refresh.
 */
#include "ui/strip/ISORecordToggle.h"

#include "ui/strip/ISOArming.h"
#include "ui/style/ConsolePalette.h"
#include "ui/style/SystemColors.h"

#include <QPainter>

namespace kalmo {

ISORecordToggle::ISORecordToggle(ISOArming* arming, const QUuid& inputID, QWidget* parent)
    : QAbstractButton(parent), arming_(arming), inputID_(inputID) {
    setFixedSize(sizeHint());
    // Without a recorder to arm inputs for, the dot is shown disabled.
    setEnabled(arming_ != nullptr);
    if (arming_) setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Checked again at each click because the guarded pointer becomes null if the set is
        // destroyed before the button.
        if (arming_) arming_->toggleISO(inputID_);
    });
    if (arming_) connect(arming_, &ISOArming::isoEnabledInputIDsChanged, this, &ISORecordToggle::refresh);
    refresh();
}

bool ISORecordToggle::isArmed() const { return arming_ && arming_->isArmed(inputID_); }

QString ISORecordToggle::helpText(bool armed) {
    return armed ? QStringLiteral("Armed for ISO recording — click to disarm")
                 : QStringLiteral("Arm this input for ISO recording (its own separate file when Record starts)");
}

// The margin widens the clickable area around the dot: 10 + 2 * 5 makes a 20 x 20 button.
QSize ISORecordToggle::sizeHint() const { return {dotSize + 2 * margin, dotSize + 2 * margin}; }

void ISORecordToggle::refresh() {
    setToolTip(helpText(isArmed()));
    update();
}

void ISORecordToggle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(ConsolePalette::disabledOpacity);
    const QColor fill = SystemColors::red(isArmed() ? 1.0 : 0.28);
    QColor outline(Qt::black);
    outline.setAlphaF(0.45f);
    p.setBrush(fill);
    p.setPen(QPen(outline, 1));
    // Inset by half the 1-pixel outline, so that the outline's outer edge keeps to dotSize.
    p.drawEllipse(QRectF(margin + 0.5, margin + 0.5, dotSize - 1, dotSize - 1));
}

} // namespace kalmo
