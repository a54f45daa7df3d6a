/*
 * Converts MIDI binding tables between the receiver's types and the show file's. Saving builds a
 * fresh set of tables from the receiver; restoring converts each table back, hands it over whole
 * and then resyncs the LEDs. A table takes part in saving, restoring and observing, so a new one
 * has to be added in all three places.
 */
#include "app/ProjectMIDIBindingsAdapter.h"

#include "core/ConnectionToken.h"
#include "midi/MIDIReceiver.h"
#include "model/EnumText.h"

namespace kalmo {

namespace {

// Inverse of receiverKind: a kind that is saved and restored comes back unchanged, so the two
// switches must be extended together.
ProjectMIDITrigger::Kind projectKind(MIDITrigger::Kind kind) {
    switch (kind) {
    case MIDITrigger::Kind::noteOn: return ProjectMIDITrigger::Kind::noteOn;
    case MIDITrigger::Kind::noteOff: return ProjectMIDITrigger::Kind::noteOff;
    case MIDITrigger::Kind::controlChange: return ProjectMIDITrigger::Kind::controlChange;
    }
    // Reached only by a value outside the enumerators. Without a default label, compilers can warn
    // when a new kind is not handled above.
    return ProjectMIDITrigger::Kind::noteOn;
}

MIDITrigger::Kind receiverKind(ProjectMIDITrigger::Kind kind) {
    switch (kind) {
    case ProjectMIDITrigger::Kind::noteOn: return MIDITrigger::Kind::noteOn;
    case ProjectMIDITrigger::Kind::noteOff: return MIDITrigger::Kind::noteOff;
    case ProjectMIDITrigger::Kind::controlChange: return MIDITrigger::Kind::controlChange;
    }
    return MIDITrigger::Kind::noteOn;
}

ProjectMIDITrigger toProject(const MIDITrigger& t) { return {projectKind(t.kind), t.channel, t.number}; }

MIDITrigger toReceiver(const ProjectMIDITrigger& t) {
    MIDITrigger out;
    out.kind = receiverKind(t.kind);
    out.channel = t.channel;
    out.number = t.number;
    return out;
}

// Keeps the keys and converts only the triggers, so one template serves tables with different key
// types.
template <typename Key, typename From, typename Convert>
auto convertTable(const std::map<Key, From>& table, Convert convert) {
    // decltype does not evaluate its operand, so begin() is never dereferenced here and an empty
    // table simply gives an empty result.
    std::map<Key, decltype(convert(table.begin()->second))> out;
    for (const auto& [key, trigger] : table) out.emplace(key, convert(trigger));
    return out;
}

} // namespace

ProjectMIDIBindingsAdapter::ProjectMIDIBindingsAdapter(MIDIReceiver& receiver) : receiver_(&receiver) {}

MIDIBindingTables ProjectMIDIBindingsAdapter::tablesToSave() const {
    MIDIBindingTables t;
    if (!receiver_) return t;
    const MIDIReceiver& r = *receiver_;
    t.bindings = convertTable(r.bindings(), toProject);
    t.previewBindings = convertTable(r.previewBindings(), toProject);
    t.dsk1Bindings = convertTable(r.dsk1Bindings(), toProject);
    t.dsk2Bindings = convertTable(r.dsk2Bindings(), toProject);
    t.sceneBindings = convertTable(r.sceneBindings(), toProject);
    // Actions are saved under their raw text rather than their enum value, so convertTable, which
    // keeps keys as they are, does not fit here.
    for (const auto& [action, trigger] : r.actionBindings()) t.actionBindings.emplace(toRaw(action), toProject(trigger));
    // An unset fader leaves the field as it was default-constructed.
    if (r.faderBinding()) t.faderBinding = toProject(*r.faderBinding());
    t.pipMixPositionBindings = convertTable(r.pipMixPositionBindings(), toProject);
    t.pipToggleBindings = convertTable(r.pipToggleBindings(), toProject);
    return t;
}

void ProjectMIDIBindingsAdapter::restoreTables(const MIDIBindingTables& t) {
    if (!receiver_) return;
    MIDIReceiver& r = *receiver_;
    r.setBindings(convertTable(t.bindings, toReceiver));
    MIDIActionBindings actions;
    // Text that fromRaw does not recognise is skipped, and the remaining actions are still
    // restored. For example, three entries with one unknown text give two bindings.
    for (const auto& [text, trigger] : t.actionBindings)
        if (const auto action = fromRaw<MIDIAction>(text)) actions.emplace(*action, toReceiver(trigger));
    r.setActionBindings(actions);
    r.setSceneBindings(convertTable(t.sceneBindings, toReceiver));
    r.setPreviewBindings(convertTable(t.previewBindings, toReceiver));
    r.setDsk1Bindings(convertTable(t.dsk1Bindings, toReceiver));
    r.setDsk2Bindings(convertTable(t.dsk2Bindings, toReceiver));
    // The explicit optional type is needed because a plain trigger and nullopt have no common type
    // for the conditional. A show without a fader binding passes nullopt, so the setter is called
    // either way.
    r.setFaderBinding(t.faderBinding ? OptionalMIDITrigger(toReceiver(*t.faderBinding)) : std::nullopt);
    r.setPipMixPositionBindings(convertTable(t.pipMixPositionBindings, toReceiver));
    r.setPipToggleBindings(convertTable(t.pipToggleBindings, toReceiver));
    // Comes after the last setter, so the resync sees the complete new set and not a mix of old
    // and new tables.
    r.resyncLEDs();
}

// The callback is not told which table changed, and changes to several tables can call it several
// times.
std::shared_ptr<void> ProjectMIDIBindingsAdapter::observeTables(std::function<void()> onChange) {
    if (!receiver_) return nullptr;
    MIDIReceiver* r = receiver_.data();
    auto call = [onChange] { onChange(); };
    return holdConnections({
        QObject::connect(r, &MIDIReceiver::bindingsChanged, r, call),
        QObject::connect(r, &MIDIReceiver::previewBindingsChanged, r, call),
        QObject::connect(r, &MIDIReceiver::dsk1BindingsChanged, r, call),
        QObject::connect(r, &MIDIReceiver::dsk2BindingsChanged, r, call),
        QObject::connect(r, &MIDIReceiver::actionBindingsChanged, r, call),
        QObject::connect(r, &MIDIReceiver::sceneBindingsChanged, r, call),
        QObject::connect(r, &MIDIReceiver::faderBindingChanged, r, call),
        QObject::connect(r, &MIDIReceiver::pipMixPositionBindingsChanged, r, call),
        QObject::connect(r, &MIDIReceiver::pipToggleBindingsChanged, r, call),
    });
}

} // namespace kalmo
