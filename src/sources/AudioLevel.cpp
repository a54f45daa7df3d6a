/*
 * Turns a buffer's samples into a meter value.
 */
#include "sources/AudioLevel.h"

#include <algorithm>
#include <cmath>

namespace kalmo {

float rmsLevel(const AudioBuffer& buffer) {
    const int frames = buffer.frameCount();
    const int channels = buffer.channelCount();
    if (frames <= 0 || channels <= 0) return 0.0f;
    float sum = 0.0f;
    for (int c = 0; c < channels; ++c) {
        const float* samples = buffer.channel(c);
        for (int i = 0; i < frames; ++i) sum += samples[i] * samples[i];
    }
    return std::sqrt(sum / (static_cast<float>(frames) * static_cast<float>(channels)));
}

float audioLevel(const AudioBuffer* buffer) {
    if (!buffer) return 0.0f;
    // The factor 4 fills the meter at an RMS of 0.25; an RMS of 0.1 shows as 0.4, and anything
    // louder than 0.25 stays at 1.
    return std::min(1.0f, 4.0f * rmsLevel(*buffer));
}

} // namespace kalmo
