#pragma once

#include "core/AudioBuffer.h"
#include "core/Frame.h"
#include "model/FrameRate.h"

#include <cstdint>

namespace kalmo {

// What a send loop drives: one network sender's video and the sound that goes with it.
// Called from the loop's thread only.
class NetworkVideoSender {
public:
    virtual ~NetworkVideoSender() = default;
    // A BGRA frame at the show frame rate; `timestamp100ns` is the wall-clock time taken
    // just before the send (senders that time-stamp frames themselves ignore it).
    virtual void sendVideo(const Frame& frame, FrameRate rate, std::int64_t timestamp100ns) = 0;
    // A block of Program sound, time-stamped like the frames.
    virtual void sendAudio(const AudioBufferPtr& buffer, std::int64_t timestamp100ns) = 0;
};

} // namespace kalmo
