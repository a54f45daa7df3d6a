/*
 * Keeps a dialog of audio output controls in step with the audio router, which holds the real
 * state. A user's pick or slider move calls a router setter, and the router's change signals lead
 * back to refresh, which rewrites every control from the router's values. The view keeps no copy
 * of the settings, so changes made elsewhere show up in the same way. Controls are refilled with
 * their signals blocked, so that a refresh does not write back to the router.
 */
#include "ui/audio/AudioSettingsView.h"

#include "audiorouting/AudioRoutingManager.h"
#include "ui/audio/SheetLook.h"
#include "ui/style/BrandWordmark.h"
#include "ui/style/ConsoleButton.h"
#include "ui/style/ConsoleLabel.h"
#include "ui/style/ConsolePalette.h"
#include "ui/style/SymbolTint.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>

namespace kalmo {

const QString AudioSettingsView::systemDefaultTitle = QStringLiteral("System Default");
const QString AudioSettingsView::followsProgramText =
    QStringLiteral("Audio follows Program: whichever input is live drives the output. A hard cut away from "
                   "playing media fades out instead of stopping abruptly.");
const QString AudioSettingsView::cueText =
    QStringLiteral("An independent listen bus fed straight from Program, separate from the Main output above "
                   "\u2014 for cueing without affecting what's live.");
const QString AudioSettingsView::failedText =
    QStringLiteral("This device could not be started \u2014 it is tried again when the device list changes.");
const QString AudioSettingsView::vanishedText =
    QStringLiteral("This device is gone \u2014 it is used again as soon as it is back.");

namespace {
// The slider counts whole thousandths of the volume: position 250 stands for 0.25.
constexpr int volumeSteps = 1000;
const ConsoleLabel::Style captionStyle{11, false, 0.7, 0, false};

QLabel* statusLine(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPixelSize(11);
    label->setFont(f);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, ConsolePalette::programRed());
    label->setPalette(p);
    // Hidden explicitly, so that showing the dialog does not reveal an empty line. Only refresh
    // makes it visible.
    label->hide();
    return label;
}
} // namespace

AudioSettingsView::AudioSettingsView(AudioRoutingManager& router, QWidget* parent)
    : QDialog(parent), router_(router) {
    setWindowTitle(QStringLiteral("Audio Settings"));
    setFixedSize(sheetSize, sheetSize);
    applySheetLook(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    column->addWidget(new BrandWordmark(QStringLiteral("AUDIO SETTINGS"), 13, this), 0, Qt::AlignLeft);

    // Builds one labelled picker with its status line below. The combo and label come in as
    // references to the member pointers, so each call fills in two members.
    auto picker = [this, column](const QString& title, QComboBox*& combo, QLabel*& status) {
        auto* box = new QVBoxLayout;
        box->setSpacing(4);
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(new ConsoleLabel(title, {12, false, 1.0, 0, false}, this));
        combo = new QComboBox(this);
        // Keeps a long device name from setting the width of the combo, since the sheet itself has
        // a fixed size.
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        row->addWidget(combo, 1);
        box->addLayout(row);
        status = statusLine(this);
        box->addWidget(status);
        column->addLayout(box);
    };
    picker(QStringLiteral("Output device"), output_, outputStatus_);
    auto* follows = new ConsoleLabel(followsProgramText, captionStyle, this);
    follows->setWordWrap(true);
    column->addWidget(follows);
    column->addWidget(makeSheetDivider(this));
    column->addWidget(new ConsoleLabel(QStringLiteral("HEADPHONES / CUE"), {11, true, 0.6, 1.0, false}, this));
    picker(QStringLiteral("Listen on"), headphone_, headphoneStatus_);

    auto* volumeRow = new QHBoxLayout;
    volumeRow->setSpacing(8);
    auto* symbol = new QLabel(this);
    QColor tint = ConsolePalette::secondaryText();
    tint.setAlphaF(0.7f);
    symbol->setPixmap(tintedSymbol(QStringLiteral("headphones"), tint, 16, devicePixelRatioF()));
    volumeRow->addWidget(symbol);
    volume_ = new QSlider(Qt::Horizontal, this);
    volume_->setRange(0, volumeSteps);
    volumeRow->addWidget(volume_, 1);
    percent_ = new ConsoleLabel(QString(), captionStyle, this);
    // A fixed width keeps the slider from changing length as the text goes from "5%" to "100%".
    percent_->setFixedWidth(36);
    percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    volumeRow->addWidget(percent_);
    column->addLayout(volumeRow);

    auto* cue = new ConsoleLabel(cueText, captionStyle, this);
    cue->setWordWrap(true);
    column->addWidget(cue);
    column->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // Done only closes the sheet, as each control has already sent its change to the router.
    auto* done = new ConsoleButton(QStringLiteral("Done"), true, false, [this] { accept(); }, this);
    done->setFixedWidth(90);
    buttons->addWidget(done);
    column->addLayout(buttons);

    // activated fires for a choice by the user, not for setCurrentIndex, so refilling a picker
    // does not choose a device.
    connect(output_, qOverload<int>(&QComboBox::activated), this,
            [this](int index) { router_.setSelectedOutputDevice(choice(output_, index)); });
    connect(headphone_, qOverload<int>(&QComboBox::activated), this,
            [this](int index) { router_.setHeadphoneOutputDevice(choice(headphone_, index)); });
    connect(volume_, &QSlider::valueChanged, this,
            [this](int value) { router_.setHeadphoneVolume(static_cast<float>(value) / volumeSteps); });
    // The braced list works because both signals have the same signature and so the same pointer
    // type.
    for (auto signal : {&AudioRoutingManager::selectedOutputDeviceChanged,
                        &AudioRoutingManager::headphoneOutputDeviceChanged})
        connect(&router_, signal, this, [this] { refresh(); });
    connect(&router_, &AudioRoutingManager::availableOutputDevicesChanged, this, [this] { refresh(); });
    connect(&router_, &AudioRoutingManager::headphoneVolumeChanged, this, [this] { refresh(); });
    connect(&router_, &AudioRoutingManager::mainOutputStatusChanged, this, [this] { refresh(); });
    connect(&router_, &AudioRoutingManager::headphoneOutputStatusChanged, this, [this] { refresh(); });
    // The first fill comes last, once every control it writes to exists.
    refresh();
}

QString AudioSettingsView::percentText(float volume) {
    // The volume is a float: 0.9 is held as 0.89999998, which cut off would read 89%. The
    // product is raised by far more than a float's error and far less than the slider's
    // step (a tenth of a point) before its fraction is cut off.
    constexpr double floatSlack = 1e-3;
    // At 0.9 the sum is about 90.001, which gives "90%". One slider step lower, 0.899 gives about
    // 89.901 and so "89%": the slack does not lift a real step to the next point.
    return QString::number(static_cast<long long>(std::trunc(static_cast<double>(volume) * 100.0 + floatSlack))) +
           QStringLiteral("%");
}

QString AudioSettingsView::statusText(AudioOutputStatus status) {
    switch (status) {
    case AudioOutputStatus::ok: return {};
    case AudioOutputStatus::failed: return failedText;
    case AudioOutputStatus::vanished: return vanishedText;
    }
    // Reached only by a value outside the enum, which is shown as no text.
    return {};
}

void AudioSettingsView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A device plugged in since the last look is offered.
    router_.setAvailableOutputDevices(router_.enumerateOutputDevices());
}

std::optional<AudioDeviceInfo> AudioSettingsView::choice(QComboBox* picker, int index) const {
    // Covers row 0, "System Default", and -1, no row at all. The router receives an absent device
    // for both.
    if (index <= 0) return std::nullopt;
    const QList<AudioDeviceInfo>& devices = router_.availableOutputDevices();
    // The row's data is the device's position in the router's list, one less than the row itself.
    // A position outside the current list is treated like "System Default".
    const int at = picker->itemData(index).toInt();
    if (at < 0 || at >= devices.size()) return std::nullopt;
    return devices[at];
}

// Rebuilds a picker from the router's list and selects the row for current. Row 0 is "System
// Default" and device i sits in row i + 1, so with three devices and the second one chosen, i = 1
// selects row 2.
void AudioSettingsView::fillPicker(QComboBox* picker, const std::optional<AudioDeviceInfo>& current) {
    const QSignalBlocker quiet(picker);
    picker->clear();
    picker->addItem(systemDefaultTitle, -1);
    const QList<AudioDeviceInfo>& devices = router_.availableOutputDevices();
    // An absent choice starts at row 0. A present one starts at -1 and has to be found in the
    // list, so a missing device is not passed off as the default.
    int selected = current ? -1 : 0;
    for (int i = 0; i < devices.size(); ++i) {
        picker->addItem(devices[i].name, i);
        if (current && devices[i] == *current) selected = i + 1;
    }
    // A chosen device that is no longer listed matches no option.
    picker->setCurrentIndex(selected);
}

void AudioSettingsView::refresh() {
    fillPicker(output_, router_.selectedOutputDevice());
    fillPicker(headphone_, router_.headphoneOutputDevice());
    {
        // Without the blocker, setting the slider would send the rounded position back: a volume
        // of 0.3333 goes to step 333 and would return to the router as 0.333.
        const QSignalBlocker quiet(volume_);
        volume_->setValue(static_cast<int>(std::lround(router_.headphoneVolume() * volumeSteps)));
    }
    // The text is taken from the router's volume and not from the slider, so it does not depend on
    // the rounding above.
    percent_->setText(percentText(router_.headphoneVolume()));
    // Text and visibility are set together, so a device that recovers loses its old message and
    // the line takes up no space.
    const auto show = [](QLabel* label, AudioOutputStatus status) {
        label->setText(statusText(status));
        label->setVisible(status != AudioOutputStatus::ok);
    };
    show(outputStatus_, router_.mainOutputStatus());
    show(headphoneStatus_, router_.headphoneOutputStatus());
}

} // namespace kalmo
