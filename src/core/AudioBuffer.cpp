/*
 * Creates float audio blocks in one zeroed allocation, with the channels laid out one after
 * another. Creation goes through `make`, which checks the limits before the private constructor
 * sizes the storage; `slice` uses it too.
 */
#include "core/AudioBuffer.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace kalmo {

std::uint64_t AudioBuffer::nextSequence() {
    static std::atomic<std::uint64_t> counter{0};
    // Incremented before it is returned, so numbering starts at 1 and 0 stays free to mean "take
    // the next number".
    return ++counter;
}

AudioBuffer::AudioBuffer(double sampleRate, int channelCount, int frameCount, std::uint64_t sequence)
    : sampleRate_(sampleRate),
      channelCount_(channelCount),
      frameCount_(frameCount),
      sequence_(sequence),
      samples_(static_cast<std::size_t>(channelCount) * static_cast<std::size_t>(frameCount), 0.0f) {}

std::shared_ptr<AudioBuffer> AudioBuffer::make(double sampleRate, int channelCount, int frameCount,
                                               std::uint64_t sequence) {
    if (!std::isfinite(sampleRate) || sampleRate < 1000.0 || sampleRate > 384000.0) return nullptr;
    if (channelCount < 1 || channelCount > maxChannels) return nullptr;
    if (frameCount < 0 || frameCount > maxFrames) return nullptr;
    // `std::make_shared` could not reach the private constructor, hence the plain `new`.
    return std::shared_ptr<AudioBuffer>(new AudioBuffer(
        sampleRate, channelCount, frameCount, sequence ? sequence : nextSequence()));
}

std::shared_ptr<AudioBuffer> AudioBuffer::slice(int from, int count) const {
    // Subtracting avoids the overflow `from + count` could cause. Of 480 frames, 400 and 80 pass,
    // 400 and 81 do not.
    if (from < 0 || count < 0 || from > frameCount_ - count) return nullptr;
    // The cut gets a new sequence number, and its timestamp stays 0.
    auto cut = make(sampleRate_, channelCount_, count);
    if (cut)
        for (int c = 0; c < channelCount_; ++c) std::copy_n(channel(c) + from, count, cut->channel(c));
    return cut;
}

} // namespace kalmo
