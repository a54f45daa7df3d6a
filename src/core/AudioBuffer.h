#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace kalmo {

// A block of 32-bit float audio, one plane per channel. Filled once by its maker,
// then shared read-only between threads as AudioBufferPtr.
class AudioBuffer {
public:
    static constexpr int maxChannels = 64;
    static constexpr int maxFrames = 1 << 20;

    // A zero-filled buffer; null for a channel count, frame count or rate out of range.
    // `sequence` 0 takes the next number of the process-wide sequence.
    static std::shared_ptr<AudioBuffer> make(double sampleRate, int channelCount, int frameCount,
                                             std::uint64_t sequence = 0);
    static std::uint64_t nextSequence();

    double sampleRate() const { return sampleRate_; }
    int channelCount() const { return channelCount_; }
    int frameCount() const { return frameCount_; }
    std::uint64_t sequence() const { return sequence_; }
    double duration() const { return frameCount_ / sampleRate_; }

    float* channel(int c) { return samples_.data() + static_cast<std::size_t>(c) * frameCount_; }
    const float* channel(int c) const {
        return samples_.data() + static_cast<std::size_t>(c) * frameCount_;
    }

    // Frames [from, from + count) in a buffer of their own at the same rate; null for a
    // range outside this buffer's frames.
    std::shared_ptr<AudioBuffer> slice(int from, int count) const;

    // Host time (seconds on the monotonic clock) of the first frame; 0 when unknown.
    double timestamp = 0.0;

private:
    AudioBuffer(double sampleRate, int channelCount, int frameCount, std::uint64_t sequence);

    double sampleRate_;
    int channelCount_;
    int frameCount_;
    std::uint64_t sequence_;
    std::vector<float> samples_;
};

using AudioBufferPtr = std::shared_ptr<const AudioBuffer>;

} // namespace kalmo
