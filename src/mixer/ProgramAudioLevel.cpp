#include "mixer/ProgramAudioLevel.h"

#include "sources/AudioLevel.h"

#include <algorithm>

namespace kalmo {

namespace {
constexpr float decay = 0.6f;
constexpr float scale = 2.24f;
// Below this (-60 dB) the meter reads silence, so a decaying level reaches 0.
constexpr float silence = 0.001f;
} // namespace

float nextProgramMeterLevel(const std::vector<AudioBufferPtr>& buffers, float previous) {
    float level = previous * decay;
    float peak = 0.0f;
    for (const auto& b : buffers)
        if (b) peak = std::max(peak, rmsLevel(*b));
    level = std::max(std::min(peak * scale, 1.0f), level);
    return level < silence ? 0.0f : level;
}

} // namespace kalmo
