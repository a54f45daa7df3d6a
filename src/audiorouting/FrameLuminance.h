#pragma once

#include "core/Frame.h"

#include <optional>

namespace kalmo {

// The average brightness of a whole picture, 0 (black) to 1 (white), with the BT.709
// weights for a BGRA picture (its alpha ignored) and the luma plane of a YUV one (video
// range: 16 is black, 235 white). None for a picture of no pixels.
std::optional<double> frameLuminance(const Frame& frame);

} // namespace kalmo
