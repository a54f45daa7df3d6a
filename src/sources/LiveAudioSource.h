#pragma once

#include "core/AudioDeviceInfo.h"
#include "sources/AudioDelayControllable.h"
#include "sources/RecordableAudioSource.h"

#include <optional>

namespace kalmo {

// A source that plays its own audio to an output device, with a volume the mixer
// state controls. Main thread.
class LiveAudioSource : public AudioDelayControllable, public RecordableAudioSource {
public:
    // Sets the volume factor at once (no ramp), stopping a running fade-out and a
    // running fader ramp.
    virtual void setVolume(float volume) = 0;
    // Fades the playback from its present volume to 0 over `duration` seconds.
    virtual void fadeOut(double duration) = 0;
    // Absent: the system default output device.
    virtual void setOutputDevice(const std::optional<AudioDeviceInfo>& device) = 0;
    // True when the mixer hands this source's audio over as Program changes.
    virtual bool followsProgramSwitching() const = 0;
    // Ramps the playback to the new fader gain in 6 steps of 2.5 ms.
    virtual void setFaderGain(float gain) = 0;
};

} // namespace kalmo
