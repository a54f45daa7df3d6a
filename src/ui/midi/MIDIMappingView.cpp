/*
 * Lists the show's MIDI bindings as titled sections of rows in a scroll list, with the hardware
 * profile above it and a Done button below. Two updates keep it current. rebuild() replaces the
 * rows when the inputs, an input's name, the scenes or the timer presets change; refresh() keeps
 * the rows and updates them, the notice and the profile panel when the receiver changes. rebuild()
 * first collects widgets in sections_ through addSection() and addRow(), then lays them out.
 * refresh() walks the same sections_, so it must hold only live widgets.
 */
#include "ui/midi/MIDIMappingView.h"

#include "control/RemoteCountdownTimer.h"
#include "midi/MIDIReceiver.h"
#include "mixer/MixerState.h"
#include "ui/midi/MIDIBindingRow.h"
#include "ui/midi/MIDIProfilePanel.h"
#include "ui/midi/MIDISectionHeader.h"
#include "ui/style/BrandWordmark.h"
#include "ui/style/ConsoleButton.h"
#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"
#include "ui/style/SheetScrollList.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace kalmo {

namespace {

// Taken off both sides of the fixed sheet width: 480 - 2 * 16 leaves 448 for the notice, the
// profile panel and the list.
constexpr int margin = 16;

QColor dimmed(QColor c, double opacity) {
    c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

} // namespace

// The widgets are made first, then the signals are connected, and only then do rebuild() and
// refresh() run, since both use the list, the notice and the profile panel without testing them
// for null.
MIDIMappingView::MIDIMappingView(MixerState& mixer, MIDIReceiver& receiver, RemoteCountdownTimer* countdownTimer,
                                 QWidget* parent)
    : QDialog(parent), mixer_(&mixer), receiver_(&receiver), countdownTimer_(countdownTimer) {
    setWindowTitle(QStringLiteral("MIDI Mapping"));
    setFixedWidth(sheetWidth);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ConsolePalette::windowBackground());
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setSpacing(16);
    column->setContentsMargins(margin, margin, margin, margin);
    column->addWidget(new BrandWordmark(QStringLiteral("MIDI MAPPING"), 13, this), 0, Qt::AlignLeft);

    unavailable_ = new QLabel(this);
    unavailable_->setWordWrap(true);
    unavailable_->setFont(systemFont(11));
    QPalette warning = unavailable_->palette();
    warning.setColor(QPalette::WindowText, ConsolePalette::secondaryText());
    unavailable_->setPalette(warning);
    column->addWidget(unavailable_);

    profilePanel_ = new MIDIProfilePanel(receiver, this);
    column->addWidget(profilePanel_);

    // Made without a parent and then handed to the scroll list. Headers, notes and rows are made
    // as its children, so they scroll together.
    listContent_ = new QWidget;
    listLayout_ = new QVBoxLayout(listContent_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(18);
    list_ = new SheetScrollList(listContent_, maxListHeight, this);
    // The stretch of 1 gives spare height to the list; the items above and below have none.
    column->addWidget(list_, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    done_ = new ConsoleButton(QStringLiteral("Done"), true, false, [this] { accept(); }, this);
    done_->setFixedWidth(90);
    bottom->addWidget(done_);
    column->addLayout(bottom);

    connect(&receiver, &MIDIReceiver::changed, this, &MIDIMappingView::refresh);
    connect(&mixer, &MixerState::inputsChanged, this, &MIDIMappingView::rebuild);
    connect(&mixer, &MixerState::scenesChanged, this, &MIDIMappingView::rebuild);
    // Without a timer there is nothing to observe, and the preset section stays a bare header.
    if (countdownTimer_) {
        // The callback is held by the timer's side and is not a Qt connection, so Qt does not drop
        // it with this view. The guarded pointer turns a call that comes after the view is gone
        // into nothing.
        QPointer<MIDIMappingView> self(this);
        presetSubscription_ = countdownTimer_->observePresetMinutes([self] {
            if (self) self->rebuild();
        });
    }
    rebuild();
    refresh();
}

MIDIMappingView::~MIDIMappingView() {
    // Done in the destructor body, while the members that rebuild() uses still exist, so a rename
    // can no longer reach a half-destroyed view.
    for (const auto& c : inputConnections_) disconnect(c);
}

void MIDIMappingView::refresh() {
    // The guarded pointer turns null when the receiver is destroyed; the texts and rows then stay
    // as they were last shown.
    if (!receiver_) return;
    const QString reason = receiver_->unavailableReason();
    // The reason is joined straight to a full stop, so it is expected without one of its own: "X"
    // becomes "X. No controller can be heard; ...". An empty reason means MIDI can be used, and
    // the label is cleared and hidden.
    unavailable_->setText(reason.isEmpty() ? QString()
                                           : reason + QStringLiteral(". No controller can be heard; bindings can "
                                                                     "still be edited and the profile applied."));
    unavailable_->setVisible(!reason.isEmpty());
    profilePanel_->refresh();
    for (const Section& s : sections_)
        for (MIDIBindingRow* row : s.rows) row->refresh();
}

// Makes the header as a child of the list content but puts it in no layout yet; that is the last
// pass of rebuild(). The returned reference points into sections_ and dies if the vector grows
// past its reserved capacity, so a new section in rebuild() must be matched by the reserve there.
MIDIMappingView::Section& MIDIMappingView::addSection(const QString& title) {
    Section s;
    s.title = title;
    s.header = new MIDISectionHeader(title, listContent_);
    sections_.push_back(s);
    return sections_.back();
}

// Only records the row. It is placed on screen by the layout pass, in the order in which rows were
// added.
void MIDIMappingView::addRow(Section& section, MIDIBindingRow* row) { section.rows.push_back(row); }

void MIDIMappingView::rebuild() {
    // If either object is gone the old list is left standing, since the rows below need both.
    if (!mixer_ || !receiver_) return;
    // The list keeps its scroll position across a rebuild.
    const int scrolled = list_->verticalScrollBar()->value();
    // The handles are dropped before the inputs are walked again; otherwise every rebuild would
    // add one more connection per input, and a single rename would rebuild the list several times.
    for (const auto& c : inputConnections_) disconnect(c);
    inputConnections_.clear();
    // Old rows go in a later turn (one of them may be mid-click); they are hidden now.
    auto retire = [](QWidget* w) {
        w->hide();
        w->deleteLater();
    };
    for (const Section& s : sections_) {
        retire(s.header);
        // Only an Inputs section built without inputs has a note; elsewhere the pointer is null.
        if (s.note) retire(s.note);
        for (MIDIBindingRow* row : s.rows) retire(row);
    }
    // The retired widgets still exist until the event loop deletes them, but with their pointers
    // gone from here refresh() no longer touches them.
    sections_.clear();
    // A section's layout is its own item; deleting it leaves its widgets alone.
    while (QLayoutItem* item = listLayout_->takeAt(0)) delete item;
    // Ten sections at most: references to them stay good while they are added.
    sections_.reserve(10);

    const InputList& inputs = mixer_->inputs();
    const SceneList& scenes = mixer_->scenes();

    Section& console = addSection(QStringLiteral("Console"));
    addRow(console, actionRow(QStringLiteral("Cut"), MIDIAction::cut));
    addRow(console, actionRow(QStringLiteral("Fade"), MIDIAction::fade));
    addRow(console, actionRow(QStringLiteral("Record"), MIDIAction::record));

    Section& music = addSection(
        QStringLiteral("Music \u2014 starts the playlist, or the selected track in Single mode (see the Music panel)"));
    addRow(music, actionRow(QStringLiteral("Start Music"), MIDIAction::startMusic));

    Section& timer = addSection(QStringLiteral("Countdown Timer \u2014 see the Timer panel next to the DSK buses"));
    addRow(timer, actionRow(QStringLiteral("Start Timer"), MIDIAction::startCountdownTimer));
    addRow(timer, actionRow(QStringLiteral("Stop Timer"), MIDIAction::stopCountdownTimer));

    Section& presets = addSection(QStringLiteral(
        "Countdown Timer Presets \u2014 each directly selects AND starts that preset, a hot-key per duration"));
    const std::vector<int> minutes = countdownTimer_ ? countdownTimer_->presetMinutes() : std::vector<int>{};
    // These indexes start at 0, while the camera positions and PIP slots further down start at 1.
    for (std::size_t i = 0; i < minutes.size(); ++i) addRow(presets, countdownPresetRow(static_cast<qint64>(i)));

    Section& fader = addSection(QStringLiteral(
        "Transition Fader \u2014 a physical fader driving the crossfade continuously, not just triggering it"));
    addRow(fader, faderRow());

    Section& pipMix = addSection(QStringLiteral(
        "PIP Mix \u2014 each button puts that camera into both PIP1 and PIP2 at once (see the PIP Mix toggle and the "
        "button row between DSK1/DSK2)"));
    addRow(pipMix, actionRow(QStringLiteral("Toggle PIP Mix"), MIDIAction::togglePIPMix));
    // The rows are there whether or not a camera is: with 3 inputs, positions 1 to 3 show the
    // names of inputs 0 to 2 and positions 4 to 8 show a dash. A position can thus be bound before
    // its input is added, and it means whichever input stands there.
    for (qint64 n = 1; n <= pipMixPositions; ++n) {
        const bool exists = n <= static_cast<qint64>(inputs.size());
        addRow(pipMix, pipMixPositionRow(n, exists ? inputs[static_cast<std::size_t>(n - 1)]->base()->name()
                                                   : QStringLiteral("\u2014")));
    }

    Section& pips =
        addSection(QStringLiteral("PIP On/Off \u2014 toggles that overlay slot, same as its own checkbox in PIP Settings"));
    for (qint64 n = 1; n <= pipSlots; ++n) addRow(pips, pipToggleRow(n));

    Section& ptz = addSection(QStringLiteral("PTZ Focus \u2014 drives whichever camera (1-8) is currently on Preview"));
    addRow(ptz, actionRow(QStringLiteral("Focus Near"), MIDIAction::ptzFocusNear));
    addRow(ptz, actionRow(QStringLiteral("Focus Far"), MIDIAction::ptzFocusFar));
    addRow(ptz, actionRow(QStringLiteral("Autofocus"), MIDIAction::ptzFocusAuto));
    addRow(ptz, actionRow(QStringLiteral("Manual Focus"), MIDIAction::ptzFocusManual));

    Section& inputSection =
        addSection(QStringLiteral("Inputs \u2014 Direct (red) / Preview (green) / DSK 1 / DSK 2 (purple)"));
    // The section is kept when it is empty, with a note in place of rows, whereas the Scenes
    // section is left out altogether.
    if (inputs.empty()) {
        inputSection.note = new QLabel(QStringLiteral("No inputs added yet."), listContent_);
        inputSection.note->setFont(systemFont(11));
        QPalette p = inputSection.note->palette();
        p.setColor(QPalette::WindowText, dimmed(ConsolePalette::secondaryText(), 0.5));
        inputSection.note->setPalette(p);
    }
    // These rows bind by input id, not by place in the strip, so reordering the inputs changes the
    // order of the rows but not what a binding points to.
    for (const InputRef& input : inputs) {
        addRow(inputSection, inputRow(input));
        // A renamed input shows its new name.
        inputConnections_.push_back(
            connect(input->base().get(), &InputSource::nameChanged, this, &MIDIMappingView::rebuild));
    }

    if (!scenes.empty()) {
        Section& sceneSection = addSection(QStringLiteral("Scenes"));
        for (const MixerScene& scene : scenes) addRow(sceneSection, sceneRow(scene));
    }

    // Second pass: every section gets its own column, with 8 between its widgets, while the outer
    // layout keeps 18 between sections.
    for (const Section& s : sections_) {
        auto* stack = new QVBoxLayout;
        stack->setSpacing(8);
        stack->addWidget(s.header);
        if (s.note) stack->addWidget(s.note);
        for (MIDIBindingRow* row : s.rows) stack->addWidget(row);
        listLayout_->addLayout(stack);
    }
    // Takes up the spare height so that a short list stays at the top. It is a layout item like
    // the others, so the next rebuild removes it with them.
    listLayout_->addStretch(1);
    list_->verticalScrollBar()->setValue(scrolled);
}

// ---- rows --------------------------------------------------------------------------------

MIDIBindingRow* MIDIMappingView::inputRow(const InputRef& input) {
    // One row carries four separate targets for the same id, so each can be learned on its own
    // control. The id is copied because the targets need it after the call.
    const QUuid id = input->id();
    return new MIDIBindingRow(*receiver_, input->base()->name(), std::nullopt,
                              {{QStringLiteral("Direct"), ConsolePalette::programRed(), MIDILearnTarget::input(id)},
                               {QStringLiteral("Preview"), ConsolePalette::previewGreen(),
                                MIDILearnTarget::inputPreview(id)},
                               {QStringLiteral("DSK1"), ConsolePalette::accentPurple(), MIDILearnTarget::inputDSK1(id)},
                               {QStringLiteral("DSK2"), ConsolePalette::accentPurple(), MIDILearnTarget::inputDSK2(id)}},
                              listContent_);
}

MIDIBindingRow* MIDIMappingView::actionRow(const QString& label, MIDIAction action) {
    // A row with a single target needs no caption on its button, hence the empty optional in front
    // of the colour.
    auto* row = new MIDIBindingRow(*receiver_, label, std::nullopt,
                                   {{std::nullopt, ConsolePalette::accentGreen(), MIDILearnTarget::action(action)}},
                                   listContent_);
    // A trigger for a part of the show that is not in this build would do nothing.
    if (!receiver_->canRun(action)) {
        // Disabling the row also disables the controls inside it, while the tooltip can still be
        // shown. canRun() is asked when the row is built, so a different answer shows after the
        // next rebuild.
        row->setEnabled(false);
        row->setToolTip(QStringLiteral("Not available in this build of Kalmo yet"));
    }
    return row;
}

MIDIBindingRow* MIDIMappingView::faderRow() {
    return new MIDIBindingRow(*receiver_, QStringLiteral("Wipe / T-bar"), std::nullopt,
                              {{std::nullopt, ConsolePalette::accentGreen(), MIDILearnTarget::fader()}}, listContent_);
}

MIDIBindingRow* MIDIMappingView::pipMixPositionRow(qint64 position, const QString& name) {
    // The position is used as it comes, counting from 1, both in the label and in the target; the
    // name is passed separately and may be the dash of a free position.
    return new MIDIBindingRow(*receiver_, QStringLiteral("Camera %1").arg(position), name,
                              {{std::nullopt, ConsolePalette::programRed(), MIDILearnTarget::pipMixPosition(position)}},
                              listContent_);
}

MIDIBindingRow* MIDIMappingView::countdownPresetRow(qint64 index) {
    // The minutes serve only the label; the target holds the index. With presets 5, 10 and 15,
    // index 1 reads "Start: 10 min", and if that preset becomes 12 the target is still preset 1
    // under a new label. An index out of range, or a missing timer, gives 0 minutes instead of
    // reading past the end.
    const std::vector<int> minutes = countdownTimer_ ? countdownTimer_->presetMinutes() : std::vector<int>{};
    const int m = index >= 0 && index < static_cast<qint64>(minutes.size()) ? minutes[static_cast<std::size_t>(index)] : 0;
    return new MIDIBindingRow(*receiver_, QStringLiteral("Start: %1 min").arg(m), std::nullopt,
                              {{std::nullopt, ConsolePalette::accentGreen(), MIDILearnTarget::countdownTimerPreset(index)}},
                              listContent_);
}

MIDIBindingRow* MIDIMappingView::pipToggleRow(qint64 slot) {
    return new MIDIBindingRow(*receiver_, QStringLiteral("PIP %1").arg(slot), std::nullopt,
                              {{std::nullopt, ConsolePalette::accentGreen(), MIDILearnTarget::pipToggle(slot)}},
                              listContent_);
}

MIDIBindingRow* MIDIMappingView::sceneRow(const MixerScene& scene) {
    // The target holds the scene's id and the name is only the label, so two scenes with the same
    // name still have different targets.
    return new MIDIBindingRow(*receiver_, scene.name, std::nullopt,
                              {{std::nullopt, ConsolePalette::accentGreen(), MIDILearnTarget::scene(scene.id)}},
                              listContent_);
}

} // namespace kalmo
