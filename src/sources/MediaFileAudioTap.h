#pragma once

#include "audio/AudioConverter.h"
#include "core/AudioBuffer.h"
#include "sources/AudioBufferQueues.h"
#include "sources/AudioConsumer.h"
#include "sources/MediaPlayer.h"

#include <memory>
#include <mutex>
#include <vector>

namespace kalmo {

// Captures the decoded audio of a player, converts every block to 48 kHz stereo float
// planar (a mono file feeds both channels equally) and keeps the newest converted
// buffer and, per consumer, a backlog of at most 1000 buffers not yet drained. It
// applies no gain. Thread-safe: the player's thread delivers, consumers drain.
//
// attach() makes the player hold the tap through its audio hook, so the tap stays
// alive for as long as the player can deliver to it.
class MediaFileAudioTap : public std::enable_shared_from_this<MediaFileAudioTap> {
public:
    static constexpr double outputRate = 48000.0;
    static constexpr int outputChannels = 2;

    MediaFileAudioTap();
    ~MediaFileAudioTap();

    // Starts capturing `player`'s audio (replacing the player's previous hook). Blocks
    // of a later player keep the backlog, the newest buffer and the converter, which is
    // rebuilt as soon as a block arrives in another format.
    void attach(MediaPlayer& player);
    // One decoded block (float planar, any rate and channel count): converted, made the
    // newest buffer and appended to every consumer's backlog. Empty or unconvertible
    // blocks are dropped.
    void process(const AudioBufferPtr& block);

    AudioBufferPtr latestAudioBuffer() const { return queues_.latest(); }
    std::vector<AudioBufferPtr> drainAccumulatedBuffers(AudioConsumer consumer) {
        return queues_.drain(consumer);
    }
    // How many times the converter was built; for tests.
    int converterBuildCount() const;

private:
    AudioBufferQueues queues_;
    mutable std::mutex convertMutex_;
    AudioConverter converter_;
};

} // namespace kalmo
