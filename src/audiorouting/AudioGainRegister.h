#pragma once

#include "core/Scheduler.h"

#include <QUuid>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace kalmo {

class FadeOut;

// The per-input gain register that the takes keep up to date: an entry at unity for the
// input coming to Program, lowered to 0 for a mute, faded out in 20 steps of 0.05 for
// the input a fade leaves, and dropped at the end of a take. It carries no audio; the
// inputs apply their audible volume themselves. Changes are made on the main thread;
// the gains can be read from any thread (the recorder scales ISO audio by them).
class AudioGainRegister {
public:
    explicit AudioGainRegister(Scheduler& scheduler);
    ~AudioGainRegister();
    AudioGainRegister(const AudioGainRegister&) = delete;
    AudioGainRegister& operator=(const AudioGainRegister&) = delete;

    // Stops the input's fade and puts its entry at 1.
    void ensure(const QUuid& inputID);
    // Stops the input's fade and drops its entry; nothing without one.
    void remove(const QUuid& inputID);
    // Sets the input's entry to 0 (muted) or 1; nothing without one.
    void setMuted(bool muted, const QUuid& inputID);
    // Lowers the input's entry from 1 to 0 in 20 steps over `duration` seconds, then
    // drops it; a fade already running for the input is replaced. Nothing without an
    // entry.
    void fadeOut(const QUuid& inputID, double duration);
    // Stops every fade and drops every entry.
    void clear();
    bool isFading(const QUuid& inputID) const;

    // --- any thread
    // The input's gain; absent when it has no entry.
    std::optional<float> gain(const QUuid& inputID) const;
    std::map<QUuid, float> gains() const;

private:
    void setGain(const QUuid& inputID, float gain);
    void stopFade(const QUuid& inputID);

    Scheduler& scheduler_;
    mutable std::mutex mutex_;
    std::map<QUuid, float> gains_;
    std::map<QUuid, std::unique_ptr<FadeOut>> fades_;  // main thread only
};

} // namespace kalmo
