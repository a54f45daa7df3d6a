#pragma once

#include "core/AudioBuffer.h"
#include "sources/AudioConsumer.h"

#include <array>
#include <deque>
#include <mutex>
#include <vector>

namespace kalmo {

// The buffers one consumer drained at once, oldest first, and the moment the newest of
// them was handed over (scheduler time; 0 when the source does not say).
struct DrainedAudio {
    std::vector<AudioBufferPtr> buffers;
    double newestArrival = 0;
};

// The buffers an audio source has collected: the newest one, and one bounded queue per
// consumer, so every consumer drains every buffer once and none takes another's.
// Thread-safe: the lock is held only to append and trim, or to take a queue.
class AudioBufferQueues {
public:
    static constexpr std::size_t defaultLimit = 1000;

    explicit AudioBufferQueues(std::size_t limit = defaultLimit);

    // Makes `buffer` the newest one and appends it to every consumer's queue; a queue
    // longer than the limit loses its oldest buffers. Null is ignored. `arrival`: when it
    // was handed over (scheduler time), 0 when unknown.
    void append(const AudioBufferPtr& buffer, double arrival = 0);
    // Every buffer appended since `consumer` last drained, oldest first.
    std::vector<AudioBufferPtr> drain(AudioConsumer consumer);
    // The same, with the arrival of the newest.
    DrainedAudio drainWithArrival(AudioConsumer consumer);
    AudioBufferPtr latest() const;
    // Forgets the newest buffer and empties every queue.
    void clear();
    std::size_t queuedCount(AudioConsumer consumer) const;
    std::size_t limit() const { return limit_; }

private:
    const std::size_t limit_;
    mutable std::mutex mutex_;
    AudioBufferPtr latest_;
    struct Queued {
        AudioBufferPtr buffer;
        double arrival;
    };
    std::array<std::deque<Queued>, audioConsumerCount> queues_;
};

} // namespace kalmo
