#pragma once

#include "core/AudioBuffer.h"

#include <vector>

namespace kalmo {

// The rule that moves a Program level meter (0 silence, 1 full scale) on each of its ticks:
// with no buffers it falls to 0.6 of itself; otherwise it follows the loudest buffer at
// once (its RMS x 2.24, at most 1) unless the decayed level is higher. A level below
// 0.001 (-60 dB) is silence: 0.
float nextProgramMeterLevel(const std::vector<AudioBufferPtr>& buffers, float previous);

} // namespace kalmo
