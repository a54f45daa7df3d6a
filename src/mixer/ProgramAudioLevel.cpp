#include "mixer/ProgramAudioLevel.h"

#include "sources/AudioLevel.h"

#include <algorithm>

namespace kalmo {

namespace {
constexpr float decay = 0.6f;
constexpr float scale = 2.24f;
} // namespace

float nextProgramMeterLevel(const std::vector<AudioBufferPtr>& buffers, float previous) {
    const float decayed = previous * decay;
    if (buffers.empty()) return decayed;
    float peak = 0.0f;
    for (const auto& b : buffers)
        if (b) peak = std::max(peak, rmsLevel(*b));
    return std::max(std::min(peak * scale, 1.0f), decayed);
}

} // namespace kalmo
