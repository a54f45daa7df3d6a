#pragma once

#include "model/ChromaKeyConfig.h"
#include "render/Image.h"

#include <optional>

namespace kalmo {

// How far the background is blurred before it tints a keyed edge (standard deviation
// in pixels).
constexpr double lightWrapBlurRadius = 24.0;

// The picture keyed by the config's colour, tolerance, softness and spill suppression
// over the picture's extent. Keys whether or not the config is enabled: callers test
// the switch.
Image applyChromaKey(const Image& image, const ChromaKeyConfig& config);

// The source keyed and, given a background and a light wrap above 0, with the
// blurred background bleeding into its half-transparent edges. A disabled config
// returns the source untouched. `blurRadius` is the background's blur in the pictures'
// own pixels (pictures made smaller than their source blur less, to look the same).
Image applyLightWrap(const Image& source, const std::optional<Image>& background, const ChromaKeyConfig& config,
                     double blurRadius = lightWrapBlurRadius);

} // namespace kalmo
