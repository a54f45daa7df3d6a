/*
 * Works out from the current mixer state which inputs are heard in Program, keeping nothing
 * between calls. contributors() builds the list in three passes: the input named by
 * programSoundInputID(), then the strip's audio devices, then what pipMediaInputIDs() finds. Each
 * pass drops muted inputs.
 */
#include "mixer/ProgramAudioMembership.h"

#include "mixer/MixerState.h"
#include "sources/RecordableAudioSource.h"

#include <algorithm>

namespace kalmo {

namespace {
bool contains(const std::vector<QUuid>& ids, const QUuid& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}
} // namespace

std::optional<QUuid> ProgramAudioMembership::programSoundInputID(const MixerState& mixer) {
    if (mixer.manualSoundHandOverRuns() && !mixer.manualScrubAudioIsOnIncoming())
        return mixer.transitionOutgoingInputID();
    return mixer.programInputID();
}

std::vector<QUuid> ProgramAudioMembership::contributors(const MixerState& mixer) {
    std::vector<QUuid> ids;
    const std::optional<QUuid> program = programSoundInputID(mixer);
    if (program) {
        const InputRef in = mixer.input(*program);
        // The class is tested at run time: an id that resolves to no input, or to one without
        // recordable audio, adds nothing, and the later passes still run.
        if (in && dynamic_cast<RecordableAudioSource*>(in->base().get()) && !in->base()->isMuted())
            ids.push_back(*program);
    }
    for (const InputRef& in : mixer.inputs()) {
        // The first pass has already decided on this input, so one it refused cannot return as a
        // plain device.
        if (program && in->id() == *program) continue;
        if (in->base()->kind() == InputKind::audioDevice && !in->base()->isMuted() && !contains(ids, in->id()))
            ids.push_back(in->id());
    }
    // With A already listed and slots showing A, B and B, the result is A, B.
    for (const QUuid& id : pipMediaInputIDs(mixer))
        if (!contains(ids, id)) ids.push_back(id);
    return ids;
}

std::vector<QUuid> ProgramAudioMembership::pipMediaInputIDs(const MixerState& mixer) {
    std::vector<QUuid> ids;
    for (const auto& slot : mixer.pictureInPictures()) {
        if (!slot.isEnabled || !slot.inputID || contains(ids, *slot.inputID)) continue;
        const InputRef in = mixer.input(*slot.inputID);
        if (in && in->base()->kind() == InputKind::mediaFile && !in->base()->isMuted())
            ids.push_back(*slot.inputID);
    }
    return ids;
}

} // namespace kalmo
