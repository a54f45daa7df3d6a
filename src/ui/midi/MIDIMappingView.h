#pragma once

#include "midi/MIDIAction.h"
#include "model/AnyInputSource.h"
#include "model/MixerScene.h"

#include <QDialog>
#include <QPointer>
#include <memory>
#include <vector>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace kalmo {

class ConsoleButton;
class MIDIBindingRow;
class MIDIProfilePanel;
class MIDIReceiver;
class MixerState;
class RemoteCountdownTimer;

// The sheet in which the operator sees every MIDI binding of the show in one scrolling
// list, learns and clears each one, and applies or clears the hardware profile. It owns
// nothing and keeps nothing: the list is drawn from the mixer, the receiver and the
// countdown timer, built again when the inputs, scenes or timer presets change, and its
// buttons follow every change of the receiver. Closing it changes nothing: a learn
// still waiting stays armed.
class MIDIMappingView : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 480;
    static constexpr int maxListHeight = 420;
    static constexpr int pipMixPositions = 8;
    static constexpr int pipSlots = 5;

    struct Section {
        QString title;
        QLabel* header = nullptr;
        // "No inputs added yet." in the Inputs section of a show without inputs.
        QLabel* note = nullptr;
        std::vector<MIDIBindingRow*> rows;
    };

    // `countdownTimer` may be null: the preset section is then empty.
    MIDIMappingView(MixerState& mixer, MIDIReceiver& receiver, RemoteCountdownTimer* countdownTimer,
                    QWidget* parent = nullptr);
    ~MIDIMappingView() override;

    const std::vector<Section>& sections() const { return sections_; }
    MIDIProfilePanel* profilePanel() const { return profilePanel_; }
    QScrollArea* bindingList() const { return list_; }
    ConsoleButton* doneButton() const { return done_; }
    // Says why MIDI cannot be used here; hidden while it can.
    QLabel* unavailableNotice() const { return unavailable_; }

    // ---- row builders ----------------------------------------------------------------
    MIDIBindingRow* inputRow(const InputRef& input);
    MIDIBindingRow* actionRow(const QString& label, MIDIAction action);
    MIDIBindingRow* faderRow();
    MIDIBindingRow* pipMixPositionRow(qint64 position, const QString& name);
    MIDIBindingRow* countdownPresetRow(qint64 index);
    MIDIBindingRow* pipToggleRow(qint64 slot);
    MIDIBindingRow* sceneRow(const MixerScene& scene);

    // Builds the sections again from the show as it is now.
    void rebuild();

private:
    void refresh();
    Section& addSection(const QString& title);
    void addRow(Section& section, MIDIBindingRow* row);

    QPointer<MixerState> mixer_;
    QPointer<MIDIReceiver> receiver_;
    RemoteCountdownTimer* countdownTimer_;
    std::shared_ptr<void> presetSubscription_;
    std::vector<QMetaObject::Connection> inputConnections_;

    QLabel* unavailable_ = nullptr;
    MIDIProfilePanel* profilePanel_ = nullptr;
    QScrollArea* list_ = nullptr;
    QWidget* listContent_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    ConsoleButton* done_ = nullptr;
    std::vector<Section> sections_;
};

} // namespace kalmo
