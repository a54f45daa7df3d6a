#pragma once

#include "core/AudioBuffer.h"

#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace kalmo {

class AudioEngine;
class AudioOutputSource;

// The headphone/cue bus: plays the buffers it is handed, every one once and in order, on
// one output device at its own volume. What it keeps queued is bounded (queueLimitFrames),
// so it never falls further behind than that. Main thread.
class HeadphoneCueBus {
public:
    // 150 ms at 48 kHz: above the 50 ms a stream gathers before it plays and a few ticks of
    // jitter; older audio is dropped rather than heard late.
    static constexpr int queueLimitFrames = 7200;

    explicit HeadphoneCueBus(AudioEngine& engine);
    ~HeadphoneCueBus();

    // Plays `buffers` on the device `deviceUid`, moving the bus there first when it plays
    // elsewhere.
    void play(const std::vector<AudioBufferPtr>& buffers, const QString& deviceUid);
    // Stops playing: drops the bus's stream (what it still held is not heard).
    void close();
    bool isOpen() const { return output_ != nullptr; }
    // The device the open bus plays on; empty while closed.
    QString deviceUid() const { return isOpen() ? deviceUid_ : QString(); }

    float volume() const { return volume_; }
    void setVolume(float volume);

    // Called with every buffer as it is written to the device's stream, for measuring
    // the bus's latency.
    std::function<void(const AudioBufferPtr&)> onWrite;

private:
    AudioEngine& engine_;
    std::shared_ptr<AudioOutputSource> output_;
    QString deviceUid_;
    float volume_ = 0.5f;
};

} // namespace kalmo
