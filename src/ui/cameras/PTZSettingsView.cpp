/*
 * Shows the PTZ camera addresses, marks the active camera and displays the speed limits reported
 * by the speed client. Each typed change is written to the camera manager at once, and the
 * manager's signal brings the stored list back into the fields. The active mark and the speed line
 * are display only and follow their own signals. The constructor connects these signals, then
 * calls the three show methods once to fill in the current state. Slots are numbered from 1
 * throughout, while the row array and the address list start at 0.
 */
#include "ui/cameras/PTZSettingsView.h"

#include "cameras/DrovikPTZClient.h"
#include "cameras/PTZCameraManager.h"
#include "ui/style/BrandWordmark.h"
#include "ui/style/ConsoleButton.h"
#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace kalmo {

const QString PTZSettingsView::helpText = QStringLiteral(
    "One IP address per camera, matching input position (Camera 1 = whatever's in the input strip's 1st slot, "
    "and so on). The joystick/zoom rocker always steers whichever of these is currently on Preview; leave a slot "
    "blank if that position isn't a PTZ camera.");

namespace {
QColor atOpacity(QColor colour, double opacity) {
    colour.setAlphaF(float(colour.alphaF() * opacity));
    return colour;
}

// Changes one role in a copy of the widget's palette, so its other colours stay as they were. A
// QLabel draws its text in WindowText.
void setTextColour(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    w->setPalette(p);
}

// Letter spacing is in absolute units, and 0 leaves the font's own spacing untouched.
QLabel* label(const QString& text, double size, const QColor& colour, QWidget* parent, bool bold = false,
              double letterSpacing = 0) {
    auto* l = new QLabel(text, parent);
    QFont f = systemFont(size, bold ? QFont::Bold : QFont::Normal);
    if (letterSpacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    l->setFont(f);
    setTextColour(l, colour);
    return l;
}
} // namespace

// Each arg call fills the lowest-numbered marker left, so the order of the calls matters: 12, 10
// and 5 give "Pan 12 · Tilt 10 · Zoom 5".
QString PTZSettingsView::speedsText(int pan, int tilt, int zoom) {
    return QStringLiteral("Pan %1 \u00B7 Tilt %2 \u00B7 Zoom %3").arg(pan).arg(tilt).arg(zoom);
}

PTZSettingsView::PTZSettingsView(PTZCameraManager& cameraManager, DrovikPTZClient& speedSync, QWidget* parent)
    : QDialog(parent), cameraManager_(&cameraManager), speedSync_(&speedSync) {
    setWindowTitle(QStringLiteral("PTZ Cameras"));
    setFixedWidth(sheetWidth);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ConsolePalette::windowBackground());
    setPalette(palette);

    const QColor secondary = ConsolePalette::secondaryText();
    auto* column = new QVBoxLayout(this);
    column->setSpacing(16);
    column->setContentsMargins(16, 16, 16, 16);

    column->addWidget(new BrandWordmark(QStringLiteral("PTZ CAMERAS"), 13, this), 0, Qt::AlignLeft);

    QLabel* help = label(helpText, 11, atOpacity(secondary, 0.7), this);
    // The help text is one long string and needs wrapping to fit the fixed sheet width.
    help->setWordWrap(true);
    column->addWidget(help);

    auto* speedLine = new QHBoxLayout;
    speedLine->setSpacing(6);
    speedLine->addWidget(label(QStringLiteral("SPEED SOURCE"), 9, atOpacity(secondary, 0.5), this, true, 0.5));
    // This label and the speeds label start empty; showSpeeds fills them at the end of the
    // constructor.
    status_ = label(QString(), 10, atOpacity(secondary, 0.7), this);
    speedLine->addWidget(status_);
    speeds_ = label(QString(), 10, atOpacity(secondary, 0.5), this);
    speedLine->addWidget(speeds_);
    speedLine->addStretch(1);
    column->addLayout(speedLine);

    auto* rows = new QVBoxLayout;
    rows->setSpacing(8);
    for (int n = 1; n <= PTZCameraManager::slotCount; ++n) {
        Row& row = rows_[std::size_t(n - 1)];
        auto* line = new QHBoxLayout;
        line->setSpacing(10);
        row.label = label(QStringLiteral("Camera %1").arg(n), 11, secondary, this);
        row.label->setFixedWidth(76);
        line->addWidget(row.label);
        row.field = new QLineEdit(this);
        row.field->setPlaceholderText(QStringLiteral("IP address"));
        row.field->setFont(systemFont(11));
        row.field->setAccessibleName(QStringLiteral("Camera %1 address").arg(n));
        // textEdited fires for the operator's typing but not for setText, so showAddresses can
        // fill the fields without writing the addresses back. The handler captures n by value,
        // which ties each field to its own slot.
        connect(row.field, &QLineEdit::textEdited, this, [this, n](const QString& text) { addressEdited(n, text); });
        line->addWidget(row.field, 1);
        row.badge = label(QStringLiteral("ACTIVE"), 8, ConsolePalette::accentGreen(), this, true, 0.5);
        line->addWidget(row.badge);
        rows->addLayout(line);
    }
    column->addLayout(rows);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    // The addresses are already with the manager by now, as each edit stored them. Done asks it to
    // reconnect and then closes the sheet.
    done_ = new ConsoleButton(QStringLiteral("Done"), true, false, [this] {
        if (cameraManager_) cameraManager_->reconnect();
        accept();
    }, this);
    done_->setFixedWidth(90);
    bottom->addWidget(done_);
    column->addLayout(bottom);

    connect(&cameraManager, &PTZCameraManager::cameraIPsChanged, this, [this] { showAddresses(); });
    connect(&cameraManager, &PTZCameraManager::activeCameraIndexChanged, this,
            [this](const std::optional<int>& active) { showActive(active); });
    connect(&speedSync, &DrovikPTZClient::statusChanged, this, [this] { showSpeeds(); });
    connect(&speedSync, &DrovikPTZClient::panSpeedMaxChanged, this, [this] { showSpeeds(); });
    connect(&speedSync, &DrovikPTZClient::tiltSpeedMaxChanged, this, [this] { showSpeeds(); });
    connect(&speedSync, &DrovikPTZClient::zoomSpeedMaxChanged, this, [this] { showSpeeds(); });
    // The signals report later changes only, so the current state is shown by hand once the rows
    // exist.
    showAddresses();
    showActive(cameraManager.activeCameraIndex());
    showSpeeds();
}

// Slot 1 is rows_[0]; a number outside 1 to 8 gives null, which the caller has to check. The two
// accessors below work the same way.
QLabel* PTZSettingsView::cameraLabel(int slot) const {
    return slot >= 1 && slot <= 8 ? rows_[std::size_t(slot - 1)].label : nullptr;
}

QLineEdit* PTZSettingsView::addressField(int slot) const {
    return slot >= 1 && slot <= 8 ? rows_[std::size_t(slot - 1)].field : nullptr;
}

QLabel* PTZSettingsView::activeBadge(int slot) const {
    return slot >= 1 && slot <= 8 ? rows_[std::size_t(slot - 1)].badge : nullptr;
}

void PTZSettingsView::showAddresses() {
    if (!cameraManager_) return;
    // value() returns an empty string past the end of the list, so a list shorter than the rows
    // leaves the remaining fields blank.
    const QStringList& ips = cameraManager_->cameraIPs();
    for (int n = 1; n <= PTZCameraManager::slotCount; ++n) {
        QLineEdit* field = rows_[std::size_t(n - 1)].field;
        // Set only when it differs, so the caret of the field being typed in stays put.
        if (field->text() != ips.value(n - 1)) field->setText(ips.value(n - 1));
    }
}

// Visits each row, not just the new one, so the previously active camera loses its mark in the
// same pass. The index counts from 1 like the slots: a value of 3 marks "Camera 3".
void PTZSettingsView::showActive(const std::optional<int>& active) {
    for (int n = 1; n <= PTZCameraManager::slotCount; ++n) {
        const Row& row = rows_[std::size_t(n - 1)];
        // An empty optional equals no number, so without an active camera every badge is hidden.
        const bool isActive = active == n;
        setTextColour(row.label, isActive ? ConsolePalette::accentGreen() : ConsolePalette::secondaryText());
        row.badge->setVisible(isActive);
    }
}

// Any one of the four speed signals rewrites both labels, so status and limits are read together.
void PTZSettingsView::showSpeeds() {
    if (!speedSync_) return;
    status_->setText(speedSync_->status());
    speeds_->setText(speedsText(speedSync_->panSpeedMax(), speedSync_->tiltSpeedMax(), speedSync_->zoomSpeedMax()));
}

// Replaces one entry in a copy of the list and hands the whole list back to the manager. The list
// must already hold an entry for this slot, because indexing doesn't extend it. When the change
// signal returns to showAddresses, the edited field already holds the same text and is left alone.
void PTZSettingsView::addressEdited(int slot, const QString& text) {
    if (!cameraManager_) return;
    QStringList ips = cameraManager_->cameraIPs();
    ips[slot - 1] = text;
    cameraManager_->setCameraIPs(ips);
}

} // namespace kalmo
