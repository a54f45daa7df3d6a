#pragma once

#include "ui/outputs/OutputSettingsRules.h"

#include <QFrame>
#include <QPointer>
#include <vector>

class QGraphicsOpacityEffect;
class QLabel;
class QMenu;
class QToolButton;

namespace kalmo {

class FrameLossLabel;

class ConsoleSwitch;
class MixerState;
class MultiviewerEditor;
class NDIOutputBroadcaster;
class OutputSourcePickerView;
class OutputWindowController;
class ScreenSelectionManager;
class SegmentedPicker;

// The card of one numbered output: its display, its NDI and OMT publishing, whether it
// carries one picture or a multiviewer, and which. It keeps nothing itself: every
// control reads and writes the output's entries in the mixer state or in the output
// window controller, and follows them when they change elsewhere. The card is drawn at
// half opacity while the output has no display.
class OutputEditor : public QFrame {
    Q_OBJECT
public:
    OutputEditor(qint64 outputNumber, MixerState& mixer, ScreenSelectionManager& screenManager,
                 OutputWindowController& outputController, QWidget* parent = nullptr);

    qint64 outputNumber() const { return outputNumber_; }

    QLabel* titleLabel() const { return title_; }
    ConsoleSwitch* ndiSwitch() const { return ndiSwitch_; }
    ConsoleSwitch* omtSwitch() const { return omtSwitch_; }
    QToolButton* displayButton() const { return displayButton_; }
    QMenu* displayMenu() const { return displayMenu_; }
    // The symbol the display button shows ("tv.fill" or "tv").
    QString displaySymbol() const { return displaySymbol_; }
    SegmentedPicker* contentPicker() const { return contentPicker_; }
    OutputSourcePickerView* sourcePicker() const { return sourcePicker_; }
    MultiviewerEditor* multiviewerEditor() const { return multiviewerEditor_; }
    QLabel* ndiCaptionLabel() const { return ndiCaption_; }
    QLabel* omtCaptionLabel() const { return omtCaption_; }
    // The captions follow the output clock's sender failures from now on: a sender
    // that cannot start is shown as such, not as broadcasting.
    // The captions say when a sender failed, and the card how many periods the output
    // sent no new picture for.
    void followSenderFailures(NDIOutputBroadcaster& broadcaster);
    QLabel* lostFramesLabel() const;
    double cardOpacity() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshSwitches();
    void refreshCaptions();
    void refreshContent();
    void refreshDisplay();
    void rebuildDisplayMenu();
    void chooseDisplay(std::size_t item);

    const qint64 outputNumber_;
    QPointer<MixerState> mixer_;
    QPointer<ScreenSelectionManager> screens_;
    QPointer<OutputWindowController> controller_;

    QLabel* title_;
    ConsoleSwitch* ndiSwitch_;
    ConsoleSwitch* omtSwitch_;
    QToolButton* displayButton_;
    QMenu* displayMenu_;
    QString displaySymbol_;
    std::vector<DisplayMenuItem> displayItems_;
    SegmentedPicker* contentPicker_;
    OutputSourcePickerView* sourcePicker_;
    MultiviewerEditor* multiviewerEditor_;
    QLabel* ndiCaption_;
    QLabel* omtCaption_;
    FrameLossLabel* lost_ = nullptr;
    OutputTextMap senderFailures_;
    QGraphicsOpacityEffect* opacity_;
};

} // namespace kalmo
