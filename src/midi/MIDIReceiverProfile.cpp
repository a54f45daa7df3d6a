#include "midi/MIDIHardwareProfile.h"
#include "midi/MIDIReceiver.h"

namespace kalmo {

void MIDIReceiver::applyHardwareProfile() {
    setPositionBindings(MIDIHardwareProfile::positionBindings());
    setPreviewPositionBindings(MIDIHardwareProfile::previewPositionBindings());
    for (const auto& [action, trigger] : MIDIHardwareProfile::actionBindings()) {
        MIDIActionBindings next = actionBindings_;
        next[action] = trigger;
        setActionBindings(next);
    }
    setFaderBinding(MIDIHardwareProfile::faderBinding());
    setAppliedProfileName(MIDIHardwareProfile::name());
    resyncLEDs();
}

void MIDIReceiver::clearHardwareProfile() {
    // The lights go dark with the bindings as they are now; the sends carry them.
    if (litProgramPosition_) sendLEDRepeated(positionTrigger(positionBindings_, litProgramPosition_), false);
    if (litPreviewPosition_) sendLEDRepeated(positionTrigger(previewPositionBindings_, litPreviewPosition_), false);
    if (litPIPMixOn_) sendLEDRepeated(binding(MIDILearnTarget::action(MIDIAction::togglePIPMix)), false);
    if (litRecordOn_) sendLEDRepeated(binding(MIDILearnTarget::action(MIDIAction::record)), false);
    litProgramPosition_.reset();
    litPreviewPosition_.reset();
    litPIPMixOn_ = false;
    litRecordOn_ = false;

    setPositionBindings({});
    setPreviewPositionBindings({});
    // The profile's console buttons and fader go whatever they hold now, also a trigger
    // learnt for them after the profile was applied; the other actions keep theirs.
    MIDIActionBindings next = actionBindings_;
    for (const auto& [action, trigger] : MIDIHardwareProfile::actionBindings()) next.erase(action);
    setActionBindings(next);
    setFaderBinding(std::nullopt);
    setAppliedProfileName(std::nullopt);
}

} // namespace kalmo
