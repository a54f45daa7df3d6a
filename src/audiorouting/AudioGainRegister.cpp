/*
 * Keeps one gain per input in a map behind a mutex, and steps those gains down through a second
 * map of fades. The fade callbacks take the mutex themselves, so fades are started and stopped
 * here without holding it. A fade is stopped before its entry is reset or dropped, or a later step
 * could write over the new value.
 */
#include "audiorouting/AudioGainRegister.h"

#include "sources/FadeOut.h"

namespace kalmo {

AudioGainRegister::AudioGainRegister(Scheduler& scheduler) : scheduler_(scheduler) {}

AudioGainRegister::~AudioGainRegister() { clear(); }

void AudioGainRegister::setGain(const QUuid& inputID, float gain) {
    std::lock_guard lock(mutex_);
    gains_[inputID] = gain;
}

void AudioGainRegister::stopFade(const QUuid& inputID) {
    const auto it = fades_.find(inputID);
    if (it != fades_.end()) it->second->stop();
}

void AudioGainRegister::ensure(const QUuid& inputID) {
    stopFade(inputID);
    setGain(inputID, 1.0f);
}

void AudioGainRegister::remove(const QUuid& inputID) {
    stopFade(inputID);
    std::lock_guard lock(mutex_);
    gains_.erase(inputID);
}

void AudioGainRegister::setMuted(bool muted, const QUuid& inputID) {
    std::lock_guard lock(mutex_);
    const auto it = gains_.find(inputID);
    if (it != gains_.end()) it->second = muted ? 0.0f : 1.0f;
}

void AudioGainRegister::fadeOut(const QUuid& inputID, double duration) {
    // This tests for an entry, not for a gain above zero: an input muted at 0 still fades, and its
    // first step lifts it to 0.95.
    if (!gain(inputID)) return;
    auto& fade = fades_[inputID];
    if (!fade) fade = std::make_unique<FadeOut>(scheduler_);
    // The steps are 1 - k/20 whatever the entry stood at, as a take's fade starts from
    // the full volume of the input it leaves.
    fade->start(
        duration, 1.0f,
        [this, inputID](float gain) {
            std::lock_guard lock(mutex_);
            const auto it = gains_.find(inputID);
            // A step changes an existing entry and creates none, so it cannot bring back one that
            // was dropped.
            if (it != gains_.end()) it->second = gain;
        },
        [this, inputID] {
            std::lock_guard lock(mutex_);
            gains_.erase(inputID);
        });
}

void AudioGainRegister::clear() {
    for (auto& [id, fade] : fades_) fade->stop();
    std::lock_guard lock(mutex_);
    gains_.clear();
}

std::optional<float> AudioGainRegister::gain(const QUuid& inputID) const {
    std::lock_guard lock(mutex_);
    const auto it = gains_.find(inputID);
    if (it == gains_.end()) return std::nullopt;
    return it->second;
}

std::map<QUuid, float> AudioGainRegister::gains() const {
    std::lock_guard lock(mutex_);
    // The copy is made under the lock, so a reader gets one consistent set of gains.
    return gains_;
}

bool AudioGainRegister::isFading(const QUuid& inputID) const {
    const auto it = fades_.find(inputID);
    return it != fades_.end() && it->second->isRunning();
}

} // namespace kalmo
