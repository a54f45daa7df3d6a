#pragma once

#include "core/AudioBuffer.h"

#include <cstdint>
#include <vector>

struct SwrContext;

namespace kalmo {

// Converts float planar audio of any rate and channel count to one output rate and
// channel count with libswresample. A mono source feeds every output channel at full
// level; more channels than the output has fold by the library's default mix. The
// converter keeps its filter state from block to block and is rebuilt when the source
// format changes. A stretchable converter resamples every block, also one already in
// the output rate, so that its output can be stretched by a small correction at any
// moment without a break in the sound. One thread at a time.
class AudioConverter {
public:
    explicit AudioConverter(double outputRate = 48000.0, int outputChannels = 2, bool stretchable = false);
    ~AudioConverter();
    AudioConverter(const AudioConverter&) = delete;
    AudioConverter& operator=(const AudioConverter&) = delete;

    // The converted block (its frame count is what the resampler produced; it may be 0
    // while a resampler fills its filter), or null when the block cannot be converted.
    // A block already in the output format comes back as it is.
    AudioBufferPtr convert(const AudioBufferPtr& block);
    // Largest frame count convert() can produce for `frames` frames at `rate`:
    // the integer part of outputRate / rate x frames, plus 32.
    int outputCapacity(double rate, int frames) const;
    // How many times a converter was (re)built; for tests.
    int rebuildCount() const { return rebuildCount_; }
    // A stretchable converter gives (1 + correction) output frames for every input frame
    // from the next block on; the correction is clamped to +-maxStretch.
    void setStretch(double correction);
    double stretch() const { return stretch_; }
    // A stretchable converter taking over a stream from here: `history`, the stream's
    // last few frames already given out, fill its filter, and nothing of them is given
    // again, so the next block follows them without a break.
    void prime(const AudioBufferPtr& history);
    // What the resampler still holds back, given out at the end of the sound (null when
    // nothing is held); the converter then starts afresh with the next block.
    AudioBufferPtr flush();
    // Output frames the resampler still holds back (it needs what follows them to make
    // them): the sound given out so far ends that much before the sound taken in.
    std::int64_t heldBackFrames() const;
    static constexpr double maxStretch = 0.01;

private:
    bool prepare(double rate, int channels);

    double outputRate_;
    int outputChannels_;
    bool stretchable_;
    double stretch_ = 0.0;
    SwrContext* swr_ = nullptr;
    double sourceRate_ = 0.0;
    int sourceChannels_ = 0;
    int rebuildCount_ = 0;
    std::vector<float> scratch_;
};

} // namespace kalmo
