#pragma once

#include "core/AudioBuffer.h"

namespace kalmo {

// Root mean square over every channel and frame of `buffer`; 0 for an empty buffer.
float rmsLevel(const AudioBuffer& buffer);
// The meter level of a source: min(1, 4 x RMS) of its newest buffer; 0 without one.
float audioLevel(const AudioBuffer* buffer);

} // namespace kalmo
