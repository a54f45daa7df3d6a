#pragma once

#include "core/Scheduler.h"
#include "sources/FadeOut.h"
#include "sources/FaderRamp.h"

#include <functional>

namespace kalmo {

// The volume rules every live audio source shares: the playback volume aims at
// 0 when muted or excluded from the main output, else fader gain x requested volume;
// setVolume() applies it at once, setFaderGain() ramps to it, fadeOut() fades to 0.
// The owner supplies its playback volume as a getter and a setter. Main thread.
class LiveAudioVolume {
public:
    using Getter = std::function<float()>;
    using Setter = std::function<void(float)>;

    // The volume rule.
    static float target(bool muted, bool excluded, float faderGain, float requestedVolume) {
        return (muted || excluded) ? 0.0f : faderGain * requestedVolume;
    }

    LiveAudioVolume(Scheduler& scheduler, float initialRequestedVolume, Getter playbackVolume,
                    Setter setPlaybackVolume);

    // Stops a running fade-out and a running fader ramp, stores `volume` and sets the
    // playback volume to the rule's value at once. (Stopping the ramp too means a take
    // that silences a source is never undone by the rest of an earlier fader move.)
    void setVolume(float volume);
    // Stores `gain`, stops a running fader ramp and ramps to the rule's value.
    void setFaderGain(float gain);
    // Stops a running fade-out and fades the playback volume from where it is to 0.
    // Leaves the requested volume and the fader gain as they are.
    void fadeOut(double duration);
    // Store the flag; a real change re-applies the requested volume at once.
    void setMuted(bool muted);
    void setExcluded(bool excluded);
    // Stops a running fader ramp and fade-out where they are.
    void stopTimers();

    float lastRequestedVolume() const { return lastRequestedVolume_; }
    float faderGain() const { return faderGain_; }
    bool isMuted() const { return muted_; }
    bool isExcluded() const { return excluded_; }
    float target() const { return target(muted_, excluded_, faderGain_, lastRequestedVolume_); }
    bool isRamping() const { return ramp_.isRunning(); }
    bool isFading() const { return fade_.isRunning(); }

private:
    Getter playbackVolume_;
    Setter setPlaybackVolume_;
    float lastRequestedVolume_;
    float faderGain_ = 1.0f;
    bool muted_ = false;
    bool excluded_ = false;
    FaderRamp ramp_;
    FadeOut fade_;
};

} // namespace kalmo
