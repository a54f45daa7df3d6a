#pragma once

#include "core/AudioBuffer.h"

#include <vector>

struct SwrContext;

namespace kalmo {

// Converts float planar audio of any rate and channel count to one output rate and
// channel count with libswresample. A mono source feeds every output channel at full
// level; more channels than the output has fold by the library's default mix. The
// converter keeps its filter state from block to block and is rebuilt when the source
// format changes. One thread at a time.
class AudioConverter {
public:
    explicit AudioConverter(double outputRate = 48000.0, int outputChannels = 2);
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

private:
    bool prepare(double rate, int channels);

    double outputRate_;
    int outputChannels_;
    SwrContext* swr_ = nullptr;
    double sourceRate_ = 0.0;
    int sourceChannels_ = 0;
    int rebuildCount_ = 0;
    std::vector<float> scratch_;
};

} // namespace kalmo
