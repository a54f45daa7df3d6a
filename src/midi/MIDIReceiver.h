#pragma once

#include "control/RemoteSubscription.h"
#include "midi/MIDIBindingTables.h"
#include "midi/MIDILearnTarget.h"
#include "midi/MIDIMessage.h"
#include "midi/MIDIPacketParser.h"
#include "model/ShowInputState.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <memory>
#include <optional>
#include <vector>

namespace kalmo {

class MIDIPort;
class MixerState;
class RemoteCountdownTimer;
class RemoteMusicPlayer;
class RemotePTZFocus;
class RemoteRecorder;
class Scheduler;

using OptionalMIDILearnTarget = std::optional<MIDILearnTarget>;
using OptionalMIDITrigger = std::optional<MIDITrigger>;
using OptionalProfileName = std::optional<QString>;
using OptionalPosition = std::optional<qint64>;

// MIDI control: the binding tables, the MIDI input and its dispatch to the mixer and
// the other targets, learning, the LED feedback to the controllers and the hardware
// profile. One per run, on the main thread; MIDI input reaches it through one hop
// from the port's receive thread. Every published property has its change signal,
// sent after each write (changed or not) with the new value, and then `changed()`.
//
// The targets (mixer, recorder, PTZ focus, music, countdown timer) are held weakly;
// towards one that is absent or gone a step does nothing.
class MIDIReceiver : public QObject {
    Q_OBJECT
public:
    // A trigger that matches a message we sent for an LED this short a time after the
    // last send is the controller's echo of it, not a press.
    static constexpr double echoWindow = 0.06;
    // Each LED change is sent this many times, this far apart.
    static constexpr int ledRepeatCount = 3;
    static constexpr double ledRepeatInterval = 0.05;
    // Packet lists waiting for the main thread; beyond this the newest are dropped.
    static constexpr std::size_t maxPendingPacketLists = 4096;

    static const QString clientName;
    static const QString inputPortName;
    static const QString outputPortName;

    MIDIReceiver(Scheduler& scheduler, std::unique_ptr<MIDIPort> port, QObject* parent = nullptr);
    ~MIDIReceiver() override;

    // ---- published state ------------------------------------------------------------
    // At least one MIDI source existed at the last scan.
    bool isAvailable() const { return isAvailable_; }
    // Direct: the trigger cuts that input straight to Program.
    const MIDIInputBindings& bindings() const { return bindings_; }
    void setBindings(const MIDIInputBindings& v);
    const MIDIInputBindings& previewBindings() const { return previewBindings_; }
    void setPreviewBindings(const MIDIInputBindings& v);
    const MIDIInputBindings& dsk1Bindings() const { return dsk1Bindings_; }
    void setDsk1Bindings(const MIDIInputBindings& v);
    const MIDIInputBindings& dsk2Bindings() const { return dsk2Bindings_; }
    void setDsk2Bindings(const MIDIInputBindings& v);
    const MIDIActionBindings& actionBindings() const { return actionBindings_; }
    void setActionBindings(const MIDIActionBindings& v);
    // Key: the preset's 0-based index in the countdown timer's list.
    const MIDIIndexedBindings& countdownTimerPresetBindings() const { return countdownTimerPresetBindings_; }
    void setCountdownTimerPresetBindings(const MIDIIndexedBindings& v);
    const MIDIInputBindings& sceneBindings() const { return sceneBindings_; }
    void setSceneBindings(const MIDIInputBindings& v);
    // Key: 1-based strip position armed for PIP Mix.
    const MIDIIndexedBindings& pipMixPositionBindings() const { return pipMixPositionBindings_; }
    void setPipMixPositionBindings(const MIDIIndexedBindings& v);
    // Key: PIP slot 1-5.
    const MIDIIndexedBindings& pipToggleBindings() const { return pipToggleBindings_; }
    void setPipToggleBindings(const MIDIIndexedBindings& v);
    // What the next trigger binds to; absent when nothing is being learned.
    const OptionalMIDILearnTarget& learningTarget() const { return learningTarget_; }
    void setLearningTarget(const OptionalMIDILearnTarget& v);
    // Take and Preview by 1-based strip position; only the hardware profile fills them.
    const MIDIIndexedBindings& positionBindings() const { return positionBindings_; }
    const MIDIIndexedBindings& previewPositionBindings() const { return previewPositionBindings_; }
    // The controller that drives the T-bar.
    const OptionalMIDITrigger& faderBinding() const { return faderBinding_; }
    void setFaderBinding(const OptionalMIDITrigger& v);
    const OptionalProfileName& appliedProfileName() const { return appliedProfileName_; }
    // Why MIDI cannot be used on this computer, for the operator (no sequencer); empty
    // while it can, and before start().
    const QString& unavailableReason() const { return unavailableReason_; }

    // ---- targets ---------------------------------------------------------------------
    // Sets the five targets (all weak) and installs the LED feedback subscriptions,
    // which deliver the current state at once. Called once at start-up.
    void configure(MixerState* mixer, std::weak_ptr<RemoteRecorder> recordingManager,
                   std::weak_ptr<RemotePTZFocus> cameraManager, std::weak_ptr<RemoteMusicPlayer> musicPlaylist,
                   std::weak_ptr<RemoteCountdownTimer> countdownTimer);
    MixerState* mixer() const;
    // Whether the action's target is there (the recorder, the PTZ cameras, the music
    // player, the countdown timer or the mixer), so that its trigger can do something.
    bool canRun(MIDIAction action) const;

    // ---- table edits -----------------------------------------------------------------
    void clearActionBinding(MIDIAction action);
    void clearPIPMixPositionBinding(qint64 position);
    void clearCountdownTimerPresetBinding(qint64 index);
    void clearPIPToggleBinding(qint64 slot);
    // After a source replaced an input: the Direct, Preview, DSK 1 and DSK 2 entries of
    // the old id move to the new id (replacing what it had); other tables stay.
    void remapInputBindings(const QUuid& from, const QUuid& to);
    // Removes the trigger from every learnable table (each is published, changed or
    // not) and from the fader when it is exactly that trigger.
    void clearTriggerEverywhere(const MIDITrigger& trigger);

    // ---- learn targets as the views use them --------------------------------------------
    bool isLearning(const MIDILearnTarget& target) const { return learningTarget_ == target; }
    // The trigger bound to the target, absent when none.
    OptionalMIDITrigger binding(const MIDILearnTarget& target) const;
    void unbind(const MIDILearnTarget& target);
    // The one click rule of every learn button: a learning target stops learning (its
    // binding stays); else a bound target loses its binding (another target that is
    // learning goes on); else the target starts learning, in place of any other.
    void tap(const MIDILearnTarget& target);

    // ---- hardware profile ----------------------------------------------------------------
    void applyHardwareProfile();
    // Darkens what is lit and removes what the profile bound: the position tables
    // whole, and of the console buttons and the fader only the bindings that still
    // hold the profile's triggers, so the operator's own learnt bindings stay.
    void clearHardwareProfile();

    // ---- MIDI input ----------------------------------------------------------------------
    // Makes the client, the input and output ports and connects every source; once it
    // has succeeded further calls do nothing. Without a sequencer one line is logged
    // (once) and unavailableReason() tells why.
    void start();
    bool isStarted() const { return started_; }
    // Drops the ports and the client (the receive thread ends); start() does nothing
    // afterwards. The destructor does the same.
    void close();
    void setupDidChange();
    void rescanSources();
    // One packet list's triggers, then its controller values, in arrival order.
    // `arrivalTime` is the scheduler time at which the port handed the list over.
    void deliver(const MIDIParsedInput& input, double arrivalTime);
    void handleTrigger(const MIDIReceivedTrigger& received, double arrivalTime);
    void handleControlChange(int channel, int number, int value);

    enum class FocusMatch { nearPress, farPress, release };
    // A trigger on the channel and number of the focus-near or focus-far binding: the
    // same kind presses; the other of note-on and note-off releases; none otherwise.
    std::optional<FocusMatch> matchFocusTrigger(const MIDITrigger& trigger) const;

    // ---- LED feedback --------------------------------------------------------------------
    // Forgets the lit state and lights what is on now (sends no off messages).
    void resyncLEDs();
    void updateProgramLED(const OptionalId& programInputID, const InputList& inputs);
    void updatePreviewLED(const OptionalId& previewInputID, const InputList& inputs);
    // Three sends (now, +0.05 s, +0.1 s), each in a later main-thread turn.
    void sendLEDRepeated(const OptionalMIDITrigger& trigger, bool on);
    void sendLED(const OptionalMIDITrigger& trigger, bool on);
    // The note-on that lights (velocity 127) or darkens (0) the trigger's button.
    static MIDIMessage ledMessage(const MIDITrigger& trigger, bool on);

    OptionalPosition litProgramPosition() const { return litProgramPosition_; }
    OptionalPosition litPreviewPosition() const { return litPreviewPosition_; }
    bool litPIPMixOn() const { return litPIPMixOn_; }
    bool litRecordOn() const { return litRecordOn_; }

signals:
    void isAvailableChanged(bool available);
    void bindingsChanged(const kalmo::MIDIInputBindings& bindings);
    void previewBindingsChanged(const kalmo::MIDIInputBindings& bindings);
    void dsk1BindingsChanged(const kalmo::MIDIInputBindings& bindings);
    void dsk2BindingsChanged(const kalmo::MIDIInputBindings& bindings);
    void actionBindingsChanged(const kalmo::MIDIActionBindings& bindings);
    void countdownTimerPresetBindingsChanged(const kalmo::MIDIIndexedBindings& bindings);
    void sceneBindingsChanged(const kalmo::MIDIInputBindings& bindings);
    void pipMixPositionBindingsChanged(const kalmo::MIDIIndexedBindings& bindings);
    void pipToggleBindingsChanged(const kalmo::MIDIIndexedBindings& bindings);
    void learningTargetChanged(const kalmo::OptionalMIDILearnTarget& target);
    void positionBindingsChanged(const kalmo::MIDIIndexedBindings& bindings);
    void previewPositionBindingsChanged(const kalmo::MIDIIndexedBindings& bindings);
    void faderBindingChanged(const kalmo::OptionalMIDITrigger& trigger);
    void appliedProfileNameChanged(const kalmo::OptionalProfileName& name);
    void unavailableReasonChanged(const QString& reason);
    // After any of the above.
    void changed();

private:
    struct Inbox;
    // When LED messages went out under one key: the first and the last send of the
    // latest run of sends that follow each other within the echo window.
    struct SendSpan {
        double first = 0;
        double last = 0;
    };
    enum class LitFlag { pipMix, record };

    static void receive(const std::shared_ptr<Inbox>& inbox, Scheduler& scheduler, const MIDIPacketList& packets);
    static void postRescan(const std::shared_ptr<Inbox>& inbox, Scheduler& scheduler);
    void drainInbox();
    void setAvailable(bool available);
    void setPositionBindings(const MIDIIndexedBindings& v);
    void setPreviewPositionBindings(const MIDIIndexedBindings& v);
    void setAppliedProfileName(const OptionalProfileName& v);
    void setUnavailableReason(const QString& reason);
    void bind(const MIDILearnTarget& target, const MIDITrigger& trigger);
    void dispatch(const MIDITrigger& t);
    void runAction(MIDIAction action);
    void updateFlagLED(bool value, LitFlag flag, MIDIAction action);
    // The binding of a strip position's button; absent for no position or no binding.
    static OptionalMIDITrigger positionTrigger(const MIDIIndexedBindings& table, const OptionalPosition& position);
    bool isEcho(const MIDIMessage& message, double arrivalTime) const;
    void installLEDSubscriptions();

    Scheduler& scheduler_;
    std::unique_ptr<MIDIPort> port_;
    std::shared_ptr<Inbox> inbox_;

    bool isAvailable_ = false;
    MIDIInputBindings bindings_;
    MIDIInputBindings previewBindings_;
    MIDIInputBindings dsk1Bindings_;
    MIDIInputBindings dsk2Bindings_;
    MIDIActionBindings actionBindings_;
    MIDIIndexedBindings countdownTimerPresetBindings_;
    MIDIInputBindings sceneBindings_;
    MIDIIndexedBindings pipMixPositionBindings_;
    MIDIIndexedBindings pipToggleBindings_;
    OptionalMIDILearnTarget learningTarget_;
    MIDIIndexedBindings positionBindings_;
    MIDIIndexedBindings previewPositionBindings_;
    OptionalMIDITrigger faderBinding_;
    OptionalProfileName appliedProfileName_;
    QString unavailableReason_;

    QPointer<MixerState> mixer_;
    std::weak_ptr<RemoteRecorder> recordingManager_;
    std::weak_ptr<RemotePTZFocus> cameraManager_;
    std::weak_ptr<RemoteMusicPlayer> musicPlaylist_;
    std::weak_ptr<RemoteCountdownTimer> countdownTimer_;

    bool hasClient_ = false;
    bool hasInputPort_ = false;
    bool hasOutputPort_ = false;
    bool started_ = false;
    bool closed_ = false;
    bool hasLoggedUnavailable_ = false;

    std::vector<QMetaObject::Connection> ledConnections_;
    std::vector<RemoteSubscription> ledSyncCancellables_;
    OptionalPosition litProgramPosition_;
    OptionalPosition litPreviewPosition_;
    bool litPIPMixOn_ = false;
    bool litRecordOn_ = false;
    std::map<MIDIMessage, SendSpan> recentLEDSends_;
};

} // namespace kalmo
