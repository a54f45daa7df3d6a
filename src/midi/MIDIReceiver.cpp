/*
 * Keeps the published state of MIDI control: which trigger drives which target, and which target
 * is learning. A table edit builds a changed copy and hands it to the table's setter, which stores
 * it and emits the table's own signal followed by changed(), the signal MIDIActionLearn::observe()
 * connects to. binding(), unbind() and bind() map a learn target to its table, and tap() is built
 * on the first two. The two strip-position tables have setters here but no learn target.
 */
#include "midi/MIDIReceiver.h"

#include "mixer/MixerState.h"

namespace kalmo {

const QString MIDIReceiver::clientName = QStringLiteral("Kalmo");
const QString MIDIReceiver::inputPortName = QStringLiteral("Kalmo Input");
const QString MIDIReceiver::outputPortName = QStringLiteral("Kalmo Output");

// ---- published state ---------------------------------------------------------------------

void MIDIReceiver::setAvailable(bool v) {
    isAvailable_ = v;
    emit isAvailableChanged(v);
    emit changed();
}

// The field is written before either signal, so a slot that reads the receiver back sees the new
// value. There is no comparison with the old value: setting an equal table still emits both
// signals, so a caller that wants silence on a no-op must check first, as the clear methods do
// through without().
#define KALMO_MIDI_SETTER(Setter, field, signal, Type) \
    void MIDIReceiver::Setter(const Type& v) {        \
        field = v;                                    \
        emit signal(field);                           \
        emit changed();                               \
    }

KALMO_MIDI_SETTER(setBindings, bindings_, bindingsChanged, MIDIInputBindings)
KALMO_MIDI_SETTER(setPreviewBindings, previewBindings_, previewBindingsChanged, MIDIInputBindings)
KALMO_MIDI_SETTER(setDsk1Bindings, dsk1Bindings_, dsk1BindingsChanged, MIDIInputBindings)
KALMO_MIDI_SETTER(setDsk2Bindings, dsk2Bindings_, dsk2BindingsChanged, MIDIInputBindings)
KALMO_MIDI_SETTER(setActionBindings, actionBindings_, actionBindingsChanged, MIDIActionBindings)
KALMO_MIDI_SETTER(setCountdownTimerPresetBindings, countdownTimerPresetBindings_,
                  countdownTimerPresetBindingsChanged, MIDIIndexedBindings)
KALMO_MIDI_SETTER(setSceneBindings, sceneBindings_, sceneBindingsChanged, MIDIInputBindings)
KALMO_MIDI_SETTER(setPipMixPositionBindings, pipMixPositionBindings_, pipMixPositionBindingsChanged,
                  MIDIIndexedBindings)
KALMO_MIDI_SETTER(setPipToggleBindings, pipToggleBindings_, pipToggleBindingsChanged, MIDIIndexedBindings)
KALMO_MIDI_SETTER(setLearningTarget, learningTarget_, learningTargetChanged, OptionalMIDILearnTarget)
KALMO_MIDI_SETTER(setPositionBindings, positionBindings_, positionBindingsChanged, MIDIIndexedBindings)
KALMO_MIDI_SETTER(setPreviewPositionBindings, previewPositionBindings_, previewPositionBindingsChanged,
                  MIDIIndexedBindings)
KALMO_MIDI_SETTER(setFaderBinding, faderBinding_, faderBindingChanged, OptionalMIDITrigger)
KALMO_MIDI_SETTER(setAppliedProfileName, appliedProfileName_, appliedProfileNameChanged, OptionalProfileName)

#undef KALMO_MIDI_SETTER

void MIDIReceiver::setUnavailableReason(const QString& reason) {
    // Unlike the other setters, this one notifies nobody when the value stays the same.
    if (reason == unavailableReason_) return;
    unavailableReason_ = reason;
    emit unavailableReasonChanged(reason);
    emit changed();
}

// ---- targets -----------------------------------------------------------------------------

void MIDIReceiver::configure(MixerState* mixer, std::weak_ptr<RemoteRecorder> recordingManager,
                             std::weak_ptr<RemotePTZFocus> cameraManager,
                             std::weak_ptr<RemoteMusicPlayer> musicPlaylist,
                             std::weak_ptr<RemoteCountdownTimer> countdownTimer) {
    mixer_ = mixer;
    recordingManager_ = std::move(recordingManager);
    cameraManager_ = std::move(cameraManager);
    musicPlaylist_ = std::move(musicPlaylist);
    countdownTimer_ = std::move(countdownTimer);
    // Comes last so that the targets stored above are in place when the subscriptions are made.
    installLEDSubscriptions();
}

MixerState* MIDIReceiver::mixer() const { return mixer_.data(); }

// ---- table edits -------------------------------------------------------------------------

namespace {
// Copies `table` minus `key` into `out`. When the key is absent it returns false and leaves `out`
// alone, which lets callers skip the setter and its signals.
template <typename Map, typename Key>
bool without(const Map& table, const Key& key, Map& out) {
    if (!table.count(key)) return false;
    out = table;
    out.erase(key);
    return true;
}
} // namespace

void MIDIReceiver::clearActionBinding(MIDIAction action) {
    MIDIActionBindings next;
    if (without(actionBindings_, action, next)) setActionBindings(next);
}

void MIDIReceiver::clearPIPMixPositionBinding(qint64 position) {
    MIDIIndexedBindings next;
    if (without(pipMixPositionBindings_, position, next)) setPipMixPositionBindings(next);
}

void MIDIReceiver::clearCountdownTimerPresetBinding(qint64 index) {
    MIDIIndexedBindings next;
    if (without(countdownTimerPresetBindings_, index, next)) setCountdownTimerPresetBindings(next);
}

void MIDIReceiver::clearPIPToggleBinding(qint64 slot) {
    MIDIIndexedBindings next;
    if (without(pipToggleBindings_, slot, next)) setPipToggleBindings(next);
}

// Moves the triggers of input `from` to input `to` in the four tables keyed by input id;
// sceneBindings_ has the same type but is keyed by scene id and stays out. A trigger that `to`
// already had in a table is replaced there: {A: t1, B: t2} remapped from A to B becomes {B: t1}. A
// table without `from` is neither changed nor signalled.
void MIDIReceiver::remapInputBindings(const QUuid& from, const QUuid& to) {
    using Setter = void (MIDIReceiver::*)(const MIDIInputBindings&);
    const std::pair<const MIDIInputBindings*, Setter> tables[] = {
        {&bindings_, &MIDIReceiver::setBindings},
        {&previewBindings_, &MIDIReceiver::setPreviewBindings},
        {&dsk1Bindings_, &MIDIReceiver::setDsk1Bindings},
        {&dsk2Bindings_, &MIDIReceiver::setDsk2Bindings},
    };
    for (const auto& [table, set] : tables) {
        const auto it = table->find(from);
        if (it == table->end()) continue;
        MIDIInputBindings next = *table;
        const MIDITrigger trigger = it->second;
        // Erasing before inserting keeps the binding when `from` equals `to`; the other order
        // would delete it.
        next.erase(from);
        next[to] = trigger;
        (this->*set)(next);
    }
}

// Removes `trigger` from the tables that learn targets use, whichever key holds it. All nine go
// through their setters even if nothing was removed, so one call emits changed() at least nine
// times. `trigger` is read to the end, so it must not refer to an entry inside these tables, which
// are replaced along the way.
void MIDIReceiver::clearTriggerEverywhere(const MIDITrigger& trigger) {
    auto strip = [&trigger](auto table) {
        std::erase_if(table, [&trigger](const auto& entry) { return entry.second == trigger; });
        return table;
    };
    setBindings(strip(bindings_));
    setPreviewBindings(strip(previewBindings_));
    setDsk1Bindings(strip(dsk1Bindings_));
    setDsk2Bindings(strip(dsk2Bindings_));
    setActionBindings(strip(actionBindings_));
    setSceneBindings(strip(sceneBindings_));
    setPipMixPositionBindings(strip(pipMixPositionBindings_));
    setPipToggleBindings(strip(pipToggleBindings_));
    setCountdownTimerPresetBindings(strip(countdownTimerPresetBindings_));
    // An empty fader binding never equals a trigger, so it is not set again.
    if (faderBinding_ == trigger) setFaderBinding(std::nullopt);
}

// ---- learn targets -----------------------------------------------------------------------

namespace {
template <typename Map, typename Key>
OptionalMIDITrigger lookup(const Map& table, const Key& key) {
    const auto it = table.find(key);
    if (it == table.end()) return std::nullopt;
    return it->second;
}
} // namespace

OptionalMIDITrigger MIDIReceiver::binding(const MIDILearnTarget& t) const {
    using K = MIDILearnTarget::Kind;
    switch (t.kind()) {
    case K::input: return lookup(bindings_, t.id());
    case K::inputPreview: return lookup(previewBindings_, t.id());
    case K::inputDSK1: return lookup(dsk1Bindings_, t.id());
    case K::inputDSK2: return lookup(dsk2Bindings_, t.id());
    case K::action: return lookup(actionBindings_, t.actionValue());
    case K::scene: return lookup(sceneBindings_, t.id());
    case K::pipMixPosition: return lookup(pipMixPositionBindings_, t.index());
    case K::pipToggle: return lookup(pipToggleBindings_, t.index());
    case K::countdownTimerPreset: return lookup(countdownTimerPresetBindings_, t.index());
    case K::fader: return faderBinding_;
    }
    return std::nullopt;
}

void MIDIReceiver::unbind(const MIDILearnTarget& t) {
    using K = MIDILearnTarget::Kind;
    MIDIInputBindings next;
    switch (t.kind()) {
    case K::input:
        if (without(bindings_, t.id(), next)) setBindings(next);
        return;
    case K::inputPreview:
        if (without(previewBindings_, t.id(), next)) setPreviewBindings(next);
        return;
    case K::inputDSK1:
        if (without(dsk1Bindings_, t.id(), next)) setDsk1Bindings(next);
        return;
    case K::inputDSK2:
        if (without(dsk2Bindings_, t.id(), next)) setDsk2Bindings(next);
        return;
    case K::scene:
        if (without(sceneBindings_, t.id(), next)) setSceneBindings(next);
        return;
    case K::action: clearActionBinding(t.actionValue()); return;
    case K::pipMixPosition: clearPIPMixPositionBinding(t.index()); return;
    case K::pipToggle: clearPIPToggleBinding(t.index()); return;
    case K::countdownTimerPreset: clearCountdownTimerPresetBinding(t.index()); return;
    // No check here: unbinding an empty fader still emits its signals.
    case K::fader: setFaderBinding(std::nullopt); return;
    }
}

// Gives the target this trigger, replacing one it had. It does not look for the same trigger
// elsewhere, nor does it end learning; unless clearTriggerEverywhere() ran before, one trigger can
// stay bound to several targets.
void MIDIReceiver::bind(const MIDILearnTarget& t, const MIDITrigger& trigger) {
    using K = MIDILearnTarget::Kind;
    auto with = [&trigger](auto table, const auto& key) {
        table[key] = trigger;
        return table;
    };
    switch (t.kind()) {
    case K::input: setBindings(with(bindings_, t.id())); return;
    case K::inputPreview: setPreviewBindings(with(previewBindings_, t.id())); return;
    case K::inputDSK1: setDsk1Bindings(with(dsk1Bindings_, t.id())); return;
    case K::inputDSK2: setDsk2Bindings(with(dsk2Bindings_, t.id())); return;
    case K::action: setActionBindings(with(actionBindings_, t.actionValue())); return;
    case K::scene: setSceneBindings(with(sceneBindings_, t.id())); return;
    case K::pipMixPosition: setPipMixPositionBindings(with(pipMixPositionBindings_, t.index())); return;
    case K::pipToggle: setPipToggleBindings(with(pipToggleBindings_, t.index())); return;
    case K::countdownTimerPreset:
        setCountdownTimerPresetBindings(with(countdownTimerPresetBindings_, t.index()));
        return;
    case K::fader: setFaderBinding(trigger); return;
    }
}

void MIDIReceiver::tap(const MIDILearnTarget& target) {
    // Learning is tested first, so a target that is learning while also bound keeps its binding on
    // a click. Once a trigger is bound and learning has ended, the next click removes the binding
    // and the one after that starts learning again.
    if (isLearning(target)) {
        setLearningTarget(std::nullopt);
        return;
    }
    if (binding(target)) {
        unbind(target);
        return;
    }
    // There is a single learning target, so this takes over from whichever one was learning; the
    // unbind branch above leaves another target's learning as it is.
    setLearningTarget(target);
}

} // namespace kalmo
