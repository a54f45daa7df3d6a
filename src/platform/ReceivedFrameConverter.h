#pragma once

#include "core/AudioBuffer.h"
#include "core/Frame.h"
#include "core/FramePool.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace kalmo {

// A video frame as a network layer hands it over: `dataSize` bytes readable at `data`,
// `height` rows of `lineStride` bytes, 4-byte BGRA or BGRX pixels.
struct ReceivedVideo {
    const std::uint8_t* data = nullptr;
    std::size_t dataSize = 0;
    int width = 0;
    int height = 0;
    int lineStride = 0;
    std::uint32_t fourCC = 0;
    bool operator==(const ReceivedVideo&) const = default;
};

// An audio frame as a network layer hands it over: `dataSize` bytes readable at `data`,
// planar 32-bit float, plane c starting c x channelStrideBytes after `data`.
struct ReceivedAudio {
    const float* data = nullptr;
    std::size_t dataSize = 0;
    int sampleRate = 0;
    int channelCount = 0;
    int samplesPerChannel = 0;
    int channelStrideBytes = 0;
    bool operator==(const ReceivedAudio&) const = default;
};

// Copies received frames into the system's own frames and audio buffers. Every size is
// checked against the network limits and against the bytes actually delivered before
// anything is allocated or copied; a frame that fails a check gives nothing. Used by
// one receiver thread at a time; reservePictures may come from any thread.
class ReceivedFrameConverter {
public:
    ReceivedFrameConverter() = default;

    // A BGRA frame from the pool of the frame's size (a new pool when the size changes),
    // rows copied with their strides; BGRX gets an opaque alpha byte. Null for a frame
    // that fails a check.
    FramePtr makeFrame(const ReceivedVideo& video);
    // A buffer at the frame's own rate and channel count; null for a frame that fails
    // a check.
    static AudioBufferPtr makeAudioBuffer(const ReceivedAudio& audio);

    static bool isAcceptable(const ReceivedVideo& video);
    static bool isAcceptable(const ReceivedAudio& audio);

    // Keeps `count` pictures of the received size ready (see FramePool::reserve), for
    // the pool of the current size and for the one a new size brings; 0 lets them go.
    void reservePictures(std::size_t count);

    // Frames kept idle by the pool of the current size.
    static constexpr std::size_t poolKeep = 4;

private:
    // Replaced by the receiver's thread only, under the lock; that thread reads it without.
    std::shared_ptr<FramePool> pool_;
    std::mutex poolLock_;
    std::size_t reserved_ = 0;
};

} // namespace kalmo
