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
    // A console button the operator has learnt since (or bound before and kept) is
    // theirs: only a binding that still holds the profile's trigger goes.
    MIDIActionBindings next = actionBindings_;
    for (const auto& [action, trigger] : MIDIHardwareProfile::actionBindings()) {
        const auto it = next.find(action);
        if (it != next.end() && it->second == trigger) next.erase(it);
    }
    setActionBindings(next);
    if (faderBinding_ == MIDIHardwareProfile::faderBinding()) setFaderBinding(std::nullopt);
    setAppliedProfileName(std::nullopt);
}

} // namespace kalmo
