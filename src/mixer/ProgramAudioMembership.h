#pragma once

#include <QUuid>
#include <optional>
#include <vector>

namespace kalmo {

class MixerState;

// Which inputs make up Program audio at the moment of the call, computed afresh from the
// mixer state each time: the input whose sound Program carries (programSoundInputID())
// when it carries audio and is not muted, every unmuted audio-device input elsewhere in
// the strip, then the unmuted media files shown in switched-on PIP slots. Each id once,
// in that order. Every path of Program sound asks here (the speakers' meter, the
// recordings, the stream, the network outputs and the recording meter), so what is
// recorded and sent is what the operator hears. Main thread.
class ProgramAudioMembership {
public:
    static std::vector<QUuid> contributors(const MixerState& mixer);
    // The input whose sound is Program's: the Program input, except while a T-bar move
    // has not handed the sound over yet (below half way, MixerState's
    // manualScrubAudioIsOnIncoming()), when it is still the outgoing input's. The
    // speakers follow the same hand-over. Cuts and fades hand over with the take, and a
    // take in the middle of a move ends the move's hand-over
    // (MixerState::manualSoundHandOverRuns()).
    static std::optional<QUuid> programSoundInputID(const MixerState& mixer);
    // The unmuted media-file inputs shown in switched-on PIP slots, in slot order, each once.
    static std::vector<QUuid> pipMediaInputIDs(const MixerState& mixer);
};

} // namespace kalmo
