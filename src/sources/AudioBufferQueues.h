#pragma once

#include "core/AudioBuffer.h"
#include "sources/AudioConsumer.h"

#include <array>
#include <deque>
#include <mutex>
#include <vector>

namespace kalmo {

// The buffers an audio source has collected: the newest one, and one bounded queue per
// consumer, so every consumer drains every buffer once and none takes another's.
// Thread-safe: the lock is held only to append and trim, or to take a queue.
class AudioBufferQueues {
public:
    static constexpr std::size_t defaultLimit = 1000;

    explicit AudioBufferQueues(std::size_t limit = defaultLimit);

    // Makes `buffer` the newest one and appends it to every consumer's queue; a queue
    // longer than the limit loses its oldest buffers. Null is ignored.
    void append(const AudioBufferPtr& buffer);
    // Every buffer appended since `consumer` last drained, oldest first.
    std::vector<AudioBufferPtr> drain(AudioConsumer consumer);
    AudioBufferPtr latest() const;
    // Forgets the newest buffer and empties every queue.
    void clear();
    std::size_t queuedCount(AudioConsumer consumer) const;
    std::size_t limit() const { return limit_; }

private:
    const std::size_t limit_;
    mutable std::mutex mutex_;
    AudioBufferPtr latest_;
    std::array<std::deque<AudioBufferPtr>, audioConsumerCount> queues_;
};

} // namespace kalmo
