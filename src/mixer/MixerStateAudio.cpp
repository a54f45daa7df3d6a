/*
 * Stores and applies each input's fader gain and mute. A gain change goes into the mixer's map
 * first and then to the source itself, while smoothedFaderGain steps a separate applied gain
 * towards its target under gainMutex_.
 */
#include "mixer/MixerState.h"

#include "mixer/AudioRouter.h"
#include "mixer/MixerMedia.h"

#include <algorithm>

namespace kalmo {

namespace {
// The smoothed gain reaches the fader gain within this many seconds of the caller's clock.
constexpr double smoothingTime = 0.015;
} // namespace

void MixerState::setFaderGain(float gain, QUuid inputID) {
    GainMap gains = faderGains_;
    // Unity is stored as no entry, and the map is written even when no input has this id.
    if (gain == 1.0f)
        gains.erase(inputID);
    else
        gains[inputID] = gain;
    setFaderGains(gains);
    const InputRef in = input(inputID);
    if (!in) return;
    if (auto* live = dynamic_cast<LiveAudioSource*>(in->base().get()))
        live->setFaderGain(gain);
    else if (auto media = mixermedia::asMedia(in->base()))
        mixermedia::setFaderGain(*media, gain);
}

void MixerState::setInputMuted(bool muted, QUuid inputID) {
    const InputRef in = input(inputID);
    if (!in) return;
    in->base()->setMuted(muted);
    // The flag above is set on any input, but the router and playback volume change only for the
    // one on Program.
    if (programInputID_ != inputID) return;
    audioRouter_->setMuted(muted, inputID);
    if (auto media = mixermedia::asMedia(in->base()))
        mixermedia::setPlayerVolume(*media, muted ? 0.0f : mixermedia::faderGain(*media));
    else if (auto* live = dynamic_cast<LiveAudioSource*>(in->base().get()))
        live->setVolume(muted ? 0.0f : 1.0f);
}

float MixerState::smoothedFaderGain(const QUuid& inputID, double now, AudioConsumer caller) {
    std::lock_guard lock(gainMutex_);
    // Each consumer has its own tables, so one caller's clock never uses up another's steps.
    SmoothingTables& tables = smoothing_[static_cast<std::size_t>(caller)];
    const auto target_it = gainTargets_.find(inputID);
    const float target = target_it == gainTargets_.end() ? 1.0f : target_it->second;
    const auto applied_it = tables.applied.find(inputID);
    float current = applied_it == tables.applied.end() ? target : applied_it->second;
    const auto last_it = tables.lastUpdate.find(inputID);
    const double last = last_it == tables.lastUpdate.end() ? now : last_it->second;
    const double elapsed = now - last;
    tables.lastUpdate[inputID] = now;
    // The first call only records the time and returns the target. Later, 5 ms covers a third of
    // the remaining distance (1.0 towards 0.0 gives about 0.67), and 15 ms or more lands on the
    // target.
    if (elapsed > 0) {
        current += (target - current) * static_cast<float>(std::min(elapsed / smoothingTime, 1.0));
        tables.applied[inputID] = current;
    }
    return current;
}

GainMap MixerState::appliedFaderGains(AudioConsumer caller) const {
    std::lock_guard lock(gainMutex_);
    return smoothing_[static_cast<std::size_t>(caller)].applied;
}

TimeMap MixerState::faderGainLastUpdate(AudioConsumer caller) const {
    std::lock_guard lock(gainMutex_);
    return smoothing_[static_cast<std::size_t>(caller)].lastUpdate;
}

} // namespace kalmo
