#pragma once

#include <QUuid>
#include <vector>

namespace kalmo {

class MixerState;

// Which inputs make up Program audio at the moment of the call, computed afresh from the
// mixer state each time: the Program input when it carries audio and is not muted, every
// unmuted audio-device input elsewhere in the strip, then the unmuted media files shown in
// switched-on PIP slots. Each id once, in that order. Main thread.
class ProgramAudioMembership {
public:
    static std::vector<QUuid> contributors(const MixerState& mixer);
    // The unmuted media-file inputs shown in switched-on PIP slots, in slot order, each once.
    static std::vector<QUuid> pipMediaInputIDs(const MixerState& mixer);
};

} // namespace kalmo
