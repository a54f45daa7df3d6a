/*
 * Turns decoded MIDI input into calls on the mixer, recorder, PTZ focus, music player and
 * countdown timer. A trigger passes three gates in order: it is dropped if it echoes an LED
 * message, captured if a target is being learned, and otherwise looked up table by table until one
 * matches. Controller values take a second path that ends held focus moves, teaches the fader and
 * drives the manual transition. The echo gate reads recentLEDSends_, which sendLED fills, so
 * arrival times must come from the same scheduler clock.
 */
#include "midi/MIDILog.h"
#include "midi/MIDIReceiver.h"

#include "control/RemoteCountdownTimer.h"
#include "control/RemoteMusicPlayer.h"
#include "control/RemotePTZFocus.h"
#include "control/RemoteRecorder.h"
#include "mixer/MixerState.h"

namespace kalmo {

namespace {

// The key of the first entry that carries the trigger.
template <typename Map>
std::optional<typename Map::key_type> keyOf(const Map& table, const MIDITrigger& t) {
    // A linear scan that stops at the first match in the table's iteration order. The key is
    // returned by value, so it stays usable if the call made with it changes the table.
    for (const auto& [key, trigger] : table)
        if (trigger == t) return key;
    return std::nullopt;
}

QString matchedLine(const char* what, qint64 key) {
    return QStringLiteral("IN  matched %1=%2").arg(QLatin1String(what)).arg(key);
}

} // namespace

bool MIDIReceiver::isEcho(const MIDIMessage& message, double arrivalTime) const {
    // The lookup is by the whole message, so a press with velocity 100 is not taken for the echo
    // of a light sent with 127. With sends at 10.00, 10.05 and 10.10 the span is 10.00 to 10.10: a
    // match that arrived at 10.15 is an echo, one at 10.17 is a press.
    const auto it = recentLEDSends_.find(message);
    if (it == recentLEDSends_.end()) return false;
    // The message must have come in after our first send of the run and before the
    // window after the last one closed; when it is handled does not matter.
    return arrivalTime >= it->second.first && arrivalTime - it->second.last < echoWindow;
}

void MIDIReceiver::handleTrigger(const MIDIReceivedTrigger& received, double arrivalTime) {
    const MIDITrigger& t = received.trigger;
    qCInfo(midiLog()).noquote() << QStringLiteral("IN  kind=%1 ch=%2 num=%3")
                                       .arg(MIDITrigger::kindText(t.kind))
                                       .arg(t.channel)
                                       .arg(t.number);
    // Comes before learning, so an echoed LED message cannot be learnt as a press.
    if (isEcho(received.message, arrivalTime)) {
        qCInfo(midiLog()).noquote() << "IN  ignored: self-echo of our own LED feedback";
        return;
    }
    if (learningTarget_) {
        // The fader learns from a controller value, not from a trigger.
        if (learningTarget_->kind() == MIDILearnTarget::Kind::fader) return;
        // A copy, because the table edits below emit signals whose slots could change
        // learningTarget_. Clearing comes before binding; the other way round it would wipe the
        // new binding too.
        const MIDILearnTarget target = *learningTarget_;
        clearTriggerEverywhere(t);
        bind(target, t);
        setLearningTarget(std::nullopt);
        return;
    }
    dispatch(t);
}

// The first table that matches ends the search, even when its target is gone and nothing runs. The
// position tables come last, so a trigger that also has a learnt binding follows that binding.
void MIDIReceiver::dispatch(const MIDITrigger& t) {
    MixerState* mixer = mixer_.data();
    if (const auto id = keyOf(bindings_, t)) {
        if (mixer) mixer->takeInput(*id);
        return;
    }
    // An input that has left the show is not put on Preview or a DSK bus: the bus
    // would show nothing.
    if (const auto id = keyOf(previewBindings_, t)) {
        if (mixer && mixer->input(*id)) mixer->setPreviewInputID(*id);
        return;
    }
    if (const auto id = keyOf(dsk1Bindings_, t)) {
        if (mixer && mixer->input(*id)) mixer->toggleDSK(1, *id);
        return;
    }
    if (const auto id = keyOf(dsk2Bindings_, t)) {
        if (mixer && mixer->input(*id)) mixer->toggleDSK(2, *id);
        return;
    }
    if (const auto id = keyOf(sceneBindings_, t)) {
        if (mixer) mixer->recallScene(*id);
        return;
    }
    // Has to run before the action lookup: a press found there would reach runAction, which does
    // nothing for held focus, and the note-off that ends the move would not equal the stored
    // note-on.
    if (const auto focus = matchFocusTrigger(t)) {
        if (auto camera = cameraManager_.lock()) {
            switch (*focus) {
            case FocusMatch::nearPress: camera->focusNearStart(); break;
            case FocusMatch::farPress: camera->focusFarStart(); break;
            case FocusMatch::release: camera->focusStop(); break;
            }
        }
        return;
    }
    if (const auto action = keyOf(actionBindings_, t)) {
        runAction(*action);
        return;
    }
    if (const auto n = keyOf(pipMixPositionBindings_, t)) {
        qCInfo(midiLog()).noquote() << matchedLine("PIP Mix position", *n);
        if (mixer) mixer->armPIPMix(*n);
        return;
    }
    if (const auto n = keyOf(pipToggleBindings_, t)) {
        qCInfo(midiLog()).noquote() << matchedLine("PIP toggle", *n);
        if (mixer) mixer->togglePIP(*n);
        return;
    }
    if (const auto i = keyOf(countdownTimerPresetBindings_, t)) {
        qCInfo(midiLog()).noquote() << matchedLine("countdown timer preset", *i);
        if (auto timer = countdownTimer_.lock()) timer->startPreset(*i);
        return;
    }
    if (const auto n = keyOf(positionBindings_, t)) {
        qCInfo(midiLog()).noquote() << matchedLine("Direct position", *n);
        if (mixer) mixer->takeInput(*n);
        return;
    }
    if (const auto n = keyOf(previewPositionBindings_, t)) {
        qCInfo(midiLog()).noquote() << matchedLine("Preview position", *n);
        if (mixer) mixer->selectPreview(*n);
        return;
    }
    qCInfo(midiLog()).noquote() << "IN  unmatched";
}

bool MIDIReceiver::canRun(MIDIAction action) const {
    switch (action) {
    case MIDIAction::cut:
    case MIDIAction::fade:
    case MIDIAction::togglePIPMix: return !mixer_.isNull();
    case MIDIAction::record: return !recordingManager_.expired();
    case MIDIAction::ptzFocusNear:
    case MIDIAction::ptzFocusFar:
    case MIDIAction::ptzFocusAuto:
    case MIDIAction::ptzFocusManual: return !cameraManager_.expired();
    case MIDIAction::startMusic: return !musicPlaylist_.expired();
    case MIDIAction::startCountdownTimer:
    case MIDIAction::stopCountdownTimer: return !countdownTimer_.expired();
    }
    return false;
}

void MIDIReceiver::runAction(MIDIAction action) {
    MixerState* mixer = mixer_.data();
    switch (action) {
    case MIDIAction::cut:
        if (mixer) mixer->cut();
        return;
    case MIDIAction::fade:
        if (mixer) mixer->fade();
        return;
    case MIDIAction::record:
        // The recorder's own state decides the direction, so this button also stops a recording
        // that was started elsewhere.
        if (auto recorder = recordingManager_.lock())
            recorder->isRecording() ? recorder->stopRecording() : recorder->startRecording();
        return;
    case MIDIAction::ptzFocusNear:
    case MIDIAction::ptzFocusFar: return;  // held focus is matched before the actions
    case MIDIAction::ptzFocusAuto:
        if (auto camera = cameraManager_.lock()) camera->setAutoFocus(true);
        return;
    case MIDIAction::ptzFocusManual:
        if (auto camera = cameraManager_.lock()) camera->setAutoFocus(false);
        return;
    case MIDIAction::togglePIPMix:
        if (mixer) mixer->setPipMixEnabled(!mixer->pipMixEnabled());
        return;
    case MIDIAction::startMusic:
        if (auto music = musicPlaylist_.lock()) music->start();
        return;
    case MIDIAction::startCountdownTimer:
        if (auto timer = countdownTimer_.lock()) timer->start();
        return;
    case MIDIAction::stopCountdownTimer:
        if (auto timer = countdownTimer_.lock()) timer->stop();
        return;
    }
}

// Example: near is bound to note-on, channel 0, number 60. Note-on 60 gives nearPress, note-off 60
// gives release and a controller numbered 60 gives neither. A focus move bound to a controller
// gets its release from handleControlChange instead.
std::optional<MIDIReceiver::FocusMatch> MIDIReceiver::matchFocusTrigger(const MIDITrigger& t) const {
    using Kind = MIDITrigger::Kind;
    const std::pair<MIDIAction, FocusMatch> focusActions[] = {{MIDIAction::ptzFocusNear, FocusMatch::nearPress},
                                                               {MIDIAction::ptzFocusFar, FocusMatch::farPress}};
    for (const auto& [action, press] : focusActions) {
        const auto it = actionBindings_.find(action);
        if (it == actionBindings_.end()) continue;
        const MIDITrigger& b = it->second;
        if (b.channel != t.channel || b.number != t.number) continue;
        if (b.kind == t.kind) return press;
        if (b.kind != Kind::controlChange && t.kind != Kind::controlChange) return FocusMatch::release;
        // A controller and a note on the same number are different controls.
        if (action == MIDIAction::ptzFocusFar) return std::nullopt;
    }
    return std::nullopt;
}

void MIDIReceiver::handleControlChange(int channel, int number, int value) {
    // A focus move held on a controller ends when the controller returns to zero,
    // whatever else is going on: a running motor must always be stoppable.
    if (value == 0) {
        for (const MIDIAction action : {MIDIAction::ptzFocusNear, MIDIAction::ptzFocusFar}) {
            const auto it = actionBindings_.find(action);
            if (it == actionBindings_.end()) continue;
            const MIDITrigger& b = it->second;
            if (b.kind == MIDITrigger::Kind::controlChange && b.channel == channel && b.number == number) {
                if (auto camera = cameraManager_.lock()) camera->focusStop();
                // One stop is enough when both directions share a controller. The zero then goes
                // on to the fader code below, which may use it too.
                break;
            }
        }
    }
    // Any value teaches the fader, and returning here keeps that first movement from shifting the
    // transition. While some other target is being learnt, the fader keeps working.
    if (learningTarget_ && learningTarget_->kind() == MIDILearnTarget::Kind::fader) {
        setFaderBinding(MIDITrigger{MIDITrigger::Kind::controlChange, channel, number});
        setLearningTarget(std::nullopt);
        return;
    }
    if (faderBinding_ && faderBinding_->channel == channel && faderBinding_->number == number) {
        // Maps 0-127 to 0.0-1.0: 64 gives about 0.504 and 127 exactly 1.0. The divisor is a
        // double; integer division would give 0 for every value below 127.
        if (MixerState* mixer = mixer_.data()) mixer->setManualTransitionProgress(value / 127.0);
    }
}

} // namespace kalmo
