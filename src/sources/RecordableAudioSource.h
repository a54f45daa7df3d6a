#pragma once

#include "core/AudioBuffer.h"
#include "sources/AudioBufferQueues.h"
#include "sources/AudioConsumer.h"

#include <vector>

namespace kalmo {

// A source whose audio joins Program audio, recording and the network outputs: its
// newest buffer, and the buffers collected for one reader since that reader last
// drained them. Safe to call from any thread.
class RecordableAudioSource {
public:
    virtual ~RecordableAudioSource() = default;

    // The newest delivered buffer; null until the first one arrives.
    virtual AudioBufferPtr latestAudioBuffer() const = 0;
    // Every buffer collected for `consumer` since its previous drain, oldest first.
    virtual std::vector<AudioBufferPtr> drainAudioBuffers(AudioConsumer consumer) = 0;
    // The same, with when the newest was handed over, where the source knows it.
    virtual DrainedAudio drainAudio(AudioConsumer consumer) { return {drainAudioBuffers(consumer), 0}; }
    // Whether a buffer without a timestamp is handed over as its sound begins, rather than
    // once its sound has been captured.
    virtual bool soundBeginsOnArrival() const { return false; }
};

} // namespace kalmo
