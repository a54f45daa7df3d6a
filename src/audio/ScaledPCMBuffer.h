#pragma once

#include "core/AudioBuffer.h"

namespace kalmo {

// The buffer with every sample multiplied by `gain`: the very same buffer at a gain of
// exactly 1, else a new one of the same format and length; null only for a null buffer
// or when the new one cannot be made.
AudioBufferPtr scaledPCMBuffer(const AudioBufferPtr& buffer, float gain);

} // namespace kalmo
