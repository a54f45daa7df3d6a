/*
 * Fans each appended buffer out to one queue per consumer by storing the same pointer in all of
 * them. Draining empties just the caller's queue and leaves latest() as it was, while clear()
 * drops both.
 */
#include "sources/AudioBufferQueues.h"

#include <algorithm>

namespace kalmo {

// A limit of 0 would trim each buffer right after it was appended, so at least 1 is kept.
AudioBufferQueues::AudioBufferQueues(std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {}

void AudioBufferQueues::append(const AudioBufferPtr& buffer, double arrival) {
    if (!buffer) return;
    std::lock_guard lock(mutex_);
    latest_ = buffer;
    for (auto& queue : queues_) {
        queue.push_back({buffer, arrival});
        while (queue.size() > limit_) queue.pop_front();
    }
}

std::vector<AudioBufferPtr> AudioBufferQueues::drain(AudioConsumer consumer) {
    return drainWithArrival(consumer).buffers;
}

DrainedAudio AudioBufferQueues::drainWithArrival(AudioConsumer consumer) {
    std::deque<Queued> taken;
    {
        std::lock_guard lock(mutex_);
        // Swapping out the whole queue keeps the lock short: the vector is built after it is
        // released.
        taken.swap(queues_[static_cast<std::size_t>(consumer)]);
    }
    DrainedAudio drained;
    drained.buffers.reserve(taken.size());
    for (Queued& q : taken) drained.buffers.push_back(std::move(q.buffer));
    // Only the buffer pointers were moved out above, so the arrival is still readable.
    if (!taken.empty()) drained.newestArrival = taken.back().arrival;
    return drained;
}

AudioBufferPtr AudioBufferQueues::latest() const {
    std::lock_guard lock(mutex_);
    return latest_;
}

void AudioBufferQueues::clear() {
    std::lock_guard lock(mutex_);
    latest_.reset();
    for (auto& queue : queues_) queue.clear();
}

std::size_t AudioBufferQueues::queuedCount(AudioConsumer consumer) const {
    std::lock_guard lock(mutex_);
    return queues_[static_cast<std::size_t>(consumer)].size();
}

} // namespace kalmo
