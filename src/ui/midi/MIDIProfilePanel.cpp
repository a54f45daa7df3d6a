/*
 * Shows whether the hardware profile is applied and offers the one button that fits: Apply or
 * Clear. A click only tells the receiver; the panel connects to none of its signals, so whoever
 * holds the panel must call refresh() when the receiver changes, as MIDIMappingView does.
 * refresh(), shownButton() and the status all rest on isApplied(), which asks the receiver each
 * time and stores nothing.
 */
#include "ui/midi/MIDIProfilePanel.h"

#include "midi/MIDIHardwareProfile.h"
#include "midi/MIDIReceiver.h"
#include "ui/midi/MIDISectionHeader.h"
#include "ui/style/ConsoleButton.h"
#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kalmo {

const QString MIDIProfilePanel::appliedStatus = QStringLiteral("Applied \u2014 Direct/Preview 1-24, Cut, Fade, Record");
const QString MIDIProfilePanel::notAppliedStatus =
    QStringLiteral("Direct/Preview take buttons (1-24) + Cut, Fade, Record");
const QString MIDIProfilePanel::helpText = QStringLiteral(
    "Not mapped: the panel's own DSK/Overlay banks, its PTZ joystick, its transition-effect buttons "
    "(Zoom/Cube/Wipe), the T-bar and its replay/stinger controls \u2014 Kalmo has no equivalent for them yet, "
    "or the mapping would not match what is printed on the panel.\n"
    "The Direct-take and Preview buttons are bound by input position (1st input in the strip, 2nd, \u2026), so "
    "they keep working as inputs are added, removed or reordered. They are not saved with the show: apply the "
    "profile again after relaunching when this panel is connected.");

namespace {
// Changes one role in a copy of the widget's palette, so its other colours stay as they are.
void setColour(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    w->setPalette(p);
}
} // namespace

MIDIProfilePanel::MIDIProfilePanel(MIDIReceiver& receiver, QWidget* parent)
    : QWidget(parent), receiver_(&receiver) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);
    column->addWidget(new MIDISectionHeader(QStringLiteral("Hardware Profile"), this));

    row_ = new QWidget(this);
    // Set on the row and not on its labels: a child without a tooltip of its own passes the
    // request up, so hovering over the texts shows it too.
    row_->setToolTip(helpText);
    auto* line = new QHBoxLayout(row_);
    line->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new QLabel(MIDIHardwareProfile::name(), row_);
    name->setFont(systemFont(12));
    setColour(name, ConsolePalette::secondaryText());
    texts->addWidget(name);
    status_ = new QLabel(row_);
    status_->setFont(systemFont(10));
    texts->addWidget(status_);
    line->addLayout(texts);
    line->addStretch(1);
    // The handlers capture this guarded pointer instead of the panel, and a click after the
    // receiver is gone does nothing.
    QPointer<MIDIReceiver> r = receiver_;
    apply_ = new ConsoleButton(QStringLiteral("Apply"), true, false, [r] { if (r) r->applyHardwareProfile(); }, row_);
    clear_ = new ConsoleButton(QStringLiteral("Clear"), false, false, [r] { if (r) r->clearHardwareProfile(); }, row_);
    for (ConsoleButton* b : {apply_, clear_}) {
        b->setFixedWidth(buttonWidth);
        line->addWidget(b, 0, Qt::AlignVCenter);
    }
    column->addWidget(row_);
    refresh();
}

bool MIDIProfilePanel::isApplied() const {
    // Without a receiver the answer is no, and the panel then offers Apply.
    return receiver_ && receiver_->appliedProfileName() == MIDIHardwareProfile::name();
}

QString MIDIProfilePanel::statusText() const { return status_->text(); }

QColor MIDIProfilePanel::statusColour() const { return status_->palette().color(QPalette::WindowText); }

ConsoleButton* MIDIProfilePanel::shownButton() const { return isApplied() ? clear_ : apply_; }

// Both buttons exist all the time and exactly one is made visible, so they share one place at the
// end of the row.
void MIDIProfilePanel::refresh() {
    const bool applied = isApplied();
    status_->setText(applied ? appliedStatus : notAppliedStatus);
    QColor dim = ConsolePalette::secondaryText();
    // Replaces the alpha instead of scaling it, so the text is at half strength whatever the
    // palette colour had.
    dim.setAlphaF(0.5f);
    setColour(status_, applied ? ConsolePalette::accentGreen() : dim);
    apply_->setVisible(!applied);
    clear_->setVisible(applied);
}

void MIDIProfilePanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Only the rounded shape is filled; the corners outside the radius of 6 keep what lies behind
    // the panel.
    shape.addRoundedRect(QRectF(rect()), 6, 6);
    p.fillPath(shape, ConsolePalette::panelBackground());
}

} // namespace kalmo
