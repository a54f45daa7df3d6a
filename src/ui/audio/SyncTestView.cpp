/*
 * Builds the sync-test sheet and keeps it in step with the manager and the mixer. The switch, the
 * tiles, Measure and Apply Delay call into the manager, whose change signals lead back to
 * rebuildTiles or refresh, and these read its current values. A changed selection or input list
 * goes through rebuildTiles, which renews the tiles, checks the fine-tune row and ends in refresh;
 * the other changes need refresh alone. Both use the widgets unchecked, so the constructor has to
 * create them all before its closing rebuildTiles call.
 */
#include "ui/audio/SyncTestView.h"

#include "audiorouting/SyncTestManager.h"
#include "mixer/MixerState.h"
#include "ui/audio/FineTuneDelayRow.h"
#include "ui/audio/SheetLook.h"
#include "ui/audio/SyncTestCandidateTile.h"
#include "ui/style/BrandWordmark.h"
#include "ui/style/ConsoleButton.h"
#include "ui/style/ConsoleLabel.h"
#include "ui/style/ConsoleSwitch.h"
#include "ui/style/ConsolePalette.h"
#include "ui/style/SidewaysScrollArea.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace kalmo {

const QString SyncTestView::explanationHtml = QStringLiteral(
    "Put an external screen's output on \u201CSync Test\u201D (its own source picker in Outputs) and aim the camera "
    "being calibrated at that screen. Below, pick that camera <i>and</i> the microphone/soundcard channel actually "
    "miking this same shot \u2014 two separate inputs \u2014 then press Measure. The result is written to the "
    "microphone's own Delay setting.");
const QString SyncTestView::patternSwitchTitle = QStringLiteral("Sync test pattern is live");
const QString SyncTestView::noCamerasText = QStringLiteral("No NDI or capture-device inputs yet");
const QString SyncTestView::noMicrophonesText = QStringLiteral("No audio-device inputs yet");

SyncTestView::SyncTestView(MixerState& mixer, SyncTestManager& manager, Scheduler& scheduler, QWidget* parent)
    : QDialog(parent), mixer_(mixer), manager_(manager), scheduler_(scheduler) {
    setWindowTitle(QStringLiteral("Sync Test"));
    setFixedWidth(sheetWidth);
    applySheetLook(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    // Ties the dialog to the layout's size hint, so the sheet grows and shrinks by itself when a
    // section, the status text or the fine-tune row changes height.
    column->setSizeConstraint(QLayout::SetFixedSize);
    column->addWidget(new BrandWordmark(QStringLiteral("SYNC TEST"), 13, this), 0, Qt::AlignLeft);

    auto* explanation = new ConsoleLabel(explanationHtml, {11, false, 0.7, 0, false}, this);
    explanation->setTextFormat(Qt::RichText);
    explanation->setWordWrap(true);
    // A fixed width lets the wrapped text settle its height: 520 - 40 = 480, which together with
    // the two 20-point margins fills the sheet.
    explanation->setFixedWidth(sheetWidth - 40);
    column->addWidget(explanation);

    switch_ = new ConsoleSwitch(patternSwitchTitle, ConsolePalette::accentGreen(), this);
    connect(switch_, &ConsoleSwitch::toggled, this, [this](bool on) { manager_.setEnabled(on); });
    column->addWidget(switch_);

    column->addWidget(makeSection(QStringLiteral("CAMERA FILMING THE SCREEN"), noCamerasText, noCameras_, cameraRow_, cameraScroll_));
    column->addWidget(
        makeSection(QStringLiteral("MICROPHONE / SOUNDCARD CHANNEL"), noMicrophonesText, noMicrophones_,
                                  microphoneRow_, microphoneScroll_));

    status_ = new ConsoleLabel(QString(), {11, false, 0.85, 0, false, QFont::Medium}, this);
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    status_->setFixedWidth(sheetWidth - 40);
    column->addWidget(status_);

    fineTuneSlot_ = new QWidget(this);
    auto* slot = new QVBoxLayout(fineTuneSlot_);
    slot->setContentsMargins(0, 0, 0, 0);
    column->addWidget(fineTuneSlot_);

    auto* buttons = new QHBoxLayout;
    // One button both starts and cancels. The choice is made from the manager's state at the
    // click, not from the title, which refresh changes once the manager reports the new state.
    measure_ = new ConsoleButton(QStringLiteral("Measure"), false, false, [this] {
        if (manager_.isMeasuring())
            manager_.cancelMeasuring();
        else
            manager_.startMeasuring();
    }, this);
    measure_->setFixedWidth(110);
    apply_ = new ConsoleButton(QStringLiteral("Apply Delay"), false, true, [this] { manager_.applyMeasuredDelay(); },
                               this);
    apply_->setFixedWidth(110);
    auto* done = new ConsoleButton(QStringLiteral("Done"), true, false, [this] { accept(); }, this);
    done->setFixedWidth(90);
    buttons->addWidget(measure_);
    buttons->addWidget(apply_);
    buttons->addStretch(1);
    buttons->addWidget(done);
    column->addLayout(buttons);

    connect(&manager_, &SyncTestManager::isEnabledChanged, this, [this] { refresh(); });
    connect(&manager_, &SyncTestManager::isMeasuringChanged, this, [this] { refresh(); });
    connect(&manager_, &SyncTestManager::statusMessageChanged, this, [this] { refresh(); });
    connect(&manager_, &SyncTestManager::measuredDelayMillisecondsChanged, this, [this] { refresh(); });
    connect(&manager_, &SyncTestManager::selectedVideoInputIDChanged, this, [this] { rebuildTiles(); });
    connect(&manager_, &SyncTestManager::selectedAudioInputIDChanged, this, [this] { rebuildTiles(); });
    connect(&mixer_, &MixerState::inputsChanged, this, [this] { rebuildTiles(); });
    rebuildTiles();
}

// Returns the finished section and hands its changing parts back through the reference parameters,
// which the constructor binds to member pointers. The empty-text label and the scroll area are
// both created here; rebuildTiles later shows one and hides the other.
QWidget* SyncTestView::makeSection(const QString& heading, const QString& emptyText, QLabel*& empty,
                                   QHBoxLayout*& row, QWidget*& scrollArea) {
    auto* section = new QWidget(this);
    auto* stack = new QVBoxLayout(section);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    stack->addWidget(new ConsoleLabel(heading, {10, true, 0.6, 0, false}, section));
    empty = new ConsoleLabel(emptyText, {11, false, 0.5, 0, false}, section);
    stack->addWidget(empty);
    auto* scroll = new SidewaysScrollArea(section);
    // Room for a whole tile and a little more: 62 + 24 = 86, against a tile height of 62 + 4 + 14
    // = 80.
    scroll->setFixedHeight(SyncTestCandidateTile::previewHeight + 24);
    auto* strip = new QWidget;
    row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    scroll->setWidget(strip);
    stack->addWidget(scroll);
    scrollArea = scroll;
    return section;
}

// The kinds accepted here are the ones SyncTestCandidateTile gives a live picture. A further
// camera kind has to be added in both places, or its tile stays black.
std::vector<InputRef> SyncTestView::cameraCandidates(const MixerState& mixer) {
    std::vector<InputRef> out;
    for (const InputRef& input : mixer.inputs()) {
        const InputKind kind = input->base()->kind();
        if (kind == InputKind::ndi || kind == InputKind::captureDevice) out.push_back(input);
    }
    return out;
}

// Matches the kind for which the tile creates a level meter.
std::vector<InputRef> SyncTestView::microphoneCandidates(const MixerState& mixer) {
    std::vector<InputRef> out;
    for (const InputRef& input : mixer.inputs())
        if (input->base()->kind() == InputKind::audioDevice) out.push_back(input);
    return out;
}

// Gives null while no microphone is chosen; rebuildTiles takes null to mean that there is no delay
// to fine-tune.
InputRef SyncTestView::selectedMicrophoneInput() const {
    const auto& id = manager_.selectedAudioInputID();
    return id ? mixer_.input(*id) : nullptr;
}

// Throws away the tiles and creates new ones from the mixer's inputs, because a tile can't change
// its input or its selected state. It runs on each selection change too, so tile pointers taken
// from cameraTiles or microphoneTiles don't outlast a click that changes the selection.
void SyncTestView::rebuildTiles() {
    const auto fill = [this](QHBoxLayout* row, QLabel* empty, QWidget* scroll, std::vector<SyncTestCandidateTile*>& tiles,
                             const std::vector<InputRef>& inputs, const std::optional<QUuid>& selected, bool camera) {
        // A click on a tile can lead here through the manager's signal while that tile's own click
        // handler is still running. Deleting it at once would destroy an object in use, so
        // deletion waits for the event loop.
        for (SyncTestCandidateTile* tile : tiles) tile->deleteLater();
        // Old tiles stay in the layout until they are deleted; hidden ones take up no room beside
        // the new ones.
        for (SyncTestCandidateTile* tile : tiles) tile->hide();
        tiles.clear();
        for (const InputRef& input : inputs) {
            // The click handler keeps a copy of the id, as it runs long after this loop has ended.
            const QUuid id = input->id();
            auto* tile = new SyncTestCandidateTile(
                input, selected == id,
                [this, id, camera] {
                    if (camera)
                        manager_.setSelectedVideoInputID(id);
                    else
                        manager_.setSelectedAudioInputID(id);
                },
                &scheduler_, row->parentWidget());
            row->addWidget(tile);
            tiles.push_back(tile);
        }
        empty->setVisible(inputs.empty());
        scroll->setVisible(!inputs.empty());
    };
    fill(cameraRow_, noCameras_, cameraScroll_, cameraTiles_, cameraCandidates(mixer_), manager_.selectedVideoInputID(), true);
    fill(microphoneRow_, noMicrophones_, microphoneScroll_, microphoneTiles_, microphoneCandidates(mixer_),
         manager_.selectedAudioInputID(), false);

    const InputRef microphone = selectedMicrophoneInput();
    // The row is kept while the same microphone stays chosen, so a rebuild caused by a camera pick
    // or a changed input list doesn't replace the control the operator may be using.
    if (!fineTune_ || !microphone || fineTune_->input() != microphone) {
        // The old row goes before the new one is added, so the slot holds one at most. On the
        // first run the pointer is null and the delete does nothing.
        delete fineTune_;
        fineTune_ = nullptr;
        if (microphone) {
            fineTune_ = new FineTuneDelayRow(microphone, fineTuneSlot_);
            fineTuneSlot_->layout()->addWidget(fineTune_);
        }
    }
    // Hiding the empty slot also removes the column spacing it would take up.
    fineTuneSlot_->setVisible(fineTune_ != nullptr);
    refresh();
}

// Sets the switch, status line and buttons from the manager's present state. It creates nothing
// and may run any number of times.
void SyncTestView::refresh() {
    {
        // Blocks toggled while the switch is brought in line; otherwise the change would be sent
        // back to the manager as if the operator had made it.
        const QSignalBlocker quiet(switch_);
        switch_->setChecked(manager_.isEnabled());
    }
    status_->setText(manager_.statusMessage());
    const bool measuring = manager_.isMeasuring();
    measure_->setTitle(measuring ? QStringLiteral("Cancel") : QStringLiteral("Measure"));
    measure_->setActive(measuring);
    // While measuring, the button stays enabled whatever else changes, so cancelling is possible.
    // Otherwise it needs the pattern live and both inputs chosen: with the pattern on and a camera
    // but no microphone, it is disabled.
    measure_->setDisabled(!measuring && (!manager_.isEnabled() || !manager_.selectedVideoInputID() ||
                                         !manager_.selectedAudioInputID()));
    const bool hasResult = manager_.measuredDelayMilliseconds().has_value();
    apply_->setActive(hasResult);
    // An earlier result can't be applied during a new measurement.
    apply_->setDisabled(!hasResult || measuring);
}

} // namespace kalmo
