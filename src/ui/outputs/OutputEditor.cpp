/*
 * Builds the card of one output and links its controls to the mixer state, the screen list and the
 * window controller. A control's handler writes the new value there, and the matching change
 * signal runs a refresh that reads it back, so clicks and outside changes share one path.
 * Switches, content and display each have their own refresh, run once at the end of the
 * constructor. Sender failures and frame losses stay unconnected until followSenderFailures() is
 * called. The three sources are held as QPointers, since the card does not own them.
 */
#include "ui/outputs/OutputEditor.h"

#include "ui/style/FrameLossLabel.h"

#include <QPointer>

#include "mixer/MixerState.h"
#include "ui/style/ConsoleSwitch.h"
#include "ui/outputs/MultiviewerEditor.h"
#include "ui/outputs/NDICodecSettingRow.h"
#include "ui/outputs/OutputSourcePickerView.h"
#include "ui/outputs/OutputsStyle.h"
#include "ui/style/SegmentedPicker.h"
#include "ui/style/ConsolePalette.h"
#include "ui/style/SymbolIcon.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace kalmo {

namespace {
constexpr double cornerRadius = 6;

// The content picker's segments, in order.
const OutputContentMode contentModes[] = {OutputContentMode::program, OutputContentMode::multiviewer};
} // namespace

// Order matters: the refreshes at the end touch the switches, captions, pickers, menu and opacity
// effect, so all of these must exist first. The connections use the card as their context, so Qt
// drops them when it is destroyed.
OutputEditor::OutputEditor(qint64 outputNumber, MixerState& mixer, ScreenSelectionManager& screenManager,
                           OutputWindowController& outputController, QWidget* parent)
    : QFrame(parent), outputNumber_(outputNumber), mixer_(&mixer), screens_(&screenManager),
      controller_(&outputController) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    title_ = outputs::makeLabel(QStringLiteral("OUTPUT %1").arg(outputNumber), 12, ConsolePalette::secondaryText(),
                                this, QFont::Bold);
    header->addWidget(title_);
    header->addStretch(1);
    ndiSwitch_ = new ConsoleSwitch(QStringLiteral("NDI"), ConsolePalette::accentGreen(), this);
    omtSwitch_ = new ConsoleSwitch(QStringLiteral("OMT"), ConsolePalette::accentGreen(), this);
    header->addWidget(ndiSwitch_);
    header->addWidget(omtSwitch_);
    displayButton_ = new QToolButton(this);
    displayButton_->setAutoRaise(true);
    // The button does nothing but open its menu, so a press opens it at once.
    displayButton_->setPopupMode(QToolButton::InstantPopup);
    displayButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    displayButton_->setIconSize(QSize(13, 13));
    displayButton_->setFont(outputs::systemFont(11, QFont::Medium));
    outputs::setTextColour(displayButton_, ConsolePalette::secondaryText());
    displayMenu_ = new QMenu(displayButton_);
    displayButton_->setMenu(displayMenu_);
    header->addWidget(displayButton_);
    column->addLayout(header);

    contentPicker_ = new SegmentedPicker({labelOf(OutputContentMode::program), labelOf(OutputContentMode::multiviewer)},
                                         this);
    column->addWidget(contentPicker_);

    sourcePicker_ = new OutputSourcePickerView(outputNumber, mixer, this);
    column->addWidget(sourcePicker_, 0, Qt::AlignLeft);
    // The editor is not told an output number; the binding supplies it on each read and write.
    // Without a mixer, a read gives a default layout and a write does nothing.
    multiviewerEditor_ = new MultiviewerEditor(
        mixer,
        MultiviewerBinding{
            [this] { return mixer_ ? mixer_->multiviewerConfigForOutput(outputNumber_) : MultiviewerConfig{}; },
            [this](const MultiviewerConfig& c) {
                if (mixer_) setOutputMultiviewer(*mixer_, outputNumber_, c);
            }},
        this);
    column->addWidget(multiviewerEditor_);

    const QColor captionColour = outputs::dimmed(ConsolePalette::secondaryText(), 0.5);
    // These plain broadcasting captions stand until followSenderFailures() brings in the failure
    // texts.
    ndiCaption_ = outputs::makeLabel(ndiCaption(outputNumber), 10, captionColour, this);
    omtCaption_ = outputs::makeLabel(omtCaption(outputNumber), 10, captionColour, this);
    column->addWidget(ndiCaption_);
    column->addWidget(omtCaption_);
    lost_ = new FrameLossLabel(QStringLiteral("this output"), this);
    lost_->setAlignment(Qt::AlignLeft);
    column->addWidget(lost_);

    // The effect fades the whole card with its child controls, so paintEvent() needs no opacity of
    // its own.
    opacity_ = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(opacity_);

    connect(ndiSwitch_, &ConsoleSwitch::toggled, this, [this](bool on) {
        if (mixer_) setOutputNDIEnabled(*mixer_, outputNumber_, on);
    });
    connect(omtSwitch_, &ConsoleSwitch::toggled, this, [this](bool on) {
        if (mixer_) setOutputOMTEnabled(*mixer_, outputNumber_, on);
    });
    // The index picks from contentModes, whose order must match the labels given to the picker: 0
    // is program, 1 is multiviewer. An index outside the array is ignored.
    connect(contentPicker_, &SegmentedPicker::chosen, this, [this](int index) {
        if (mixer_ && index >= 0 && index < static_cast<int>(std::size(contentModes)))
            setOutputContentMode(*mixer_, outputNumber_, contentModes[index]);
    });
    // The handlers ignore what the signals carry and look up this card's own entry again, so a
    // change for another output just sets the same values once more.
    connect(&mixer, &MixerState::outputNDIEnabledChanged, this, [this] { refreshSwitches(); });
    connect(&mixer, &MixerState::outputOMTEnabledChanged, this, [this] { refreshSwitches(); });
    connect(&mixer, &MixerState::outputContentModesChanged, this, [this] { refreshContent(); });
    connect(&outputController, &OutputWindowController::screenForOutputChanged, this, [this] { refreshDisplay(); });
    connect(&screenManager, &ScreenSelectionManager::availableScreensChanged, this, [this] { refreshDisplay(); });

    refreshSwitches();
    refreshContent();
    refreshDisplay();
}

double OutputEditor::cardOpacity() const { return opacity_->opacity(); }

void OutputEditor::refreshSwitches() {
    if (!mixer_) return;
    const bool ndi = outputFlag(mixer_->outputNDIEnabled(), outputNumber_);
    const bool omt = outputFlag(mixer_->outputOMTEnabled(), outputNumber_);
    {
        // Without the blockers, setChecked() could emit toggled and write the value just read back
        // to the mixer state.
        const QSignalBlocker a(ndiSwitch_), b(omtSwitch_);
        ndiSwitch_->setChecked(ndi);
        omtSwitch_->setChecked(omt);
    }
    ndiSwitch_->update();
    omtSwitch_->update();
    ndiCaption_->setVisible(ndi);
    omtCaption_->setVisible(omt);
}

// Call it once per broadcaster, as a second call would connect the handlers again. Each connection
// is paired with a direct read, so failures and losses from before the call are shown too.
void OutputEditor::followSenderFailures(NDIOutputBroadcaster& broadcaster) {
    connect(&broadcaster, &NDIOutputBroadcaster::senderFailuresChanged, this,
            [this](const OutputTextMap& failures) {
                senderFailures_ = failures;
                refreshCaptions();
            });
    senderFailures_ = broadcaster.senderFailures();
    refreshCaptions();
    const auto showLosses = [this, b = QPointer<NDIOutputBroadcaster>(&broadcaster)] {
        if (b) lost_->setLosses(b->outputLosses(static_cast<int>(outputNumber_)), false);
    };
    connect(&broadcaster, &NDIOutputBroadcaster::outputLossesChanged, this, showLosses);
    showLosses();
}

QLabel* OutputEditor::lostFramesLabel() const { return lost_; }

// Both captions are updated even while hidden, so a switch turned on later shows the right text at
// once. The colour is set each time, which takes the warning colour off once a sender has
// recovered.
void OutputEditor::refreshCaptions() {
    const QColor captionColour = outputs::dimmed(ConsolePalette::secondaryText(), 0.5);
    const auto show = [&](QLabel* label, const PublishCaption& caption) {
        label->setText(caption.text);
        outputs::setTextColour(label, caption.failed ? NDICodecSettingRow::warningColour() : captionColour);
    };
    show(ndiCaption_, ndiPublishCaption(outputNumber_, senderFailures_));
    show(omtCaption_, omtPublishCaption(outputNumber_, senderFailures_));
}

// Exactly one of the source picker and the multiviewer editor is shown; an output with no stored
// mode gets the source picker.
void OutputEditor::refreshContent() {
    if (!mixer_) return;
    const OutputContentMode mode = outputContentMode(*mixer_, outputNumber_);
    contentPicker_->setCurrentIndex(mode == OutputContentMode::multiviewer ? 1 : 0);
    const bool multiviewer = mode == OutputContentMode::multiviewer;
    sourcePicker_->setVisible(!multiviewer);
    multiviewerEditor_->setVisible(multiviewer);
}

// The button's face, the card's opacity and the menu all derive from the same assignment, so they
// are updated together.
void OutputEditor::refreshDisplay() {
    if (!controller_) return;
    const ScreenAssignment& assignment = controller_->screenForOutput();
    const DisplayMenuFace face = displayMenuFace(assignment, outputNumber_);
    displaySymbol_ = face.symbol;
    displayButton_->setIcon(symbolIcon(face.symbol));
    displayButton_->setText(face.title);
    opacity_->setOpacity(outputCardOpacity(assignment, outputNumber_));
    rebuildDisplayMenu();
}

void OutputEditor::rebuildDisplayMenu() {
    if (!controller_ || !screens_) return;
    displayItems_ = displayMenuItems(screens_->availableScreens(), controller_->screenForOutput(), outputNumber_);
    // Actions are updated in place where the list keeps its length: a choice rebuilds
    // the menu from inside the handler of the action that was chosen.
    const QList<QAction*> existing = displayMenu_->actions();
    // Equal length does not mean equal entries: one display gives "None" and that display, no
    // display gives "None" and the inert line, two entries either way. Going from one to the other
    // keeps both actions, and the loop below rewrites their titles and states.
    if (existing.size() != static_cast<qsizetype>(displayItems_.size())) {
        displayMenu_->clear();
        for (std::size_t i = 0; i < displayItems_.size(); ++i) {
            QAction* action = displayMenu_->addAction(QString());
            // The action captures its position, not its entry, so a kept action chooses whatever
            // displayItems_ holds there when it is triggered.
            connect(action, &QAction::triggered, this, [this, i] { chooseDisplay(i); });
        }
    }
    const QList<QAction*> actions = displayMenu_->actions();
    for (std::size_t i = 0; i < displayItems_.size(); ++i) {
        QAction* action = actions[static_cast<qsizetype>(i)];
        const DisplayMenuItem& item = displayItems_[i];
        action->setText(item.title);
        action->setEnabled(item.enabled);
        // Only the entry in force is made checkable, so it alone can show a check mark.
        action->setCheckable(item.checked);
        action->setChecked(item.checked);
    }
}

// Refuses a position past the end and the inert line. "None" passes an empty screen. Nothing on
// the card is changed here; screenForOutputChanged leads to refreshDisplay().
void OutputEditor::chooseDisplay(std::size_t item) {
    if (!controller_ || item >= displayItems_.size() || !displayItems_[item].enabled) return;
    controller_->setScreen(displayItems_[item].screen, outputNumber_);
}

// Draws only the rounded background; the child widgets paint themselves over it.
void OutputEditor::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    p.fillPath(card, ConsolePalette::panelBackground());
}

} // namespace kalmo
