#pragma once

#include "render/Image.h"

#include <optional>

namespace kalmo {

// The frame drawn around a picture-in-picture box of width x height pixels: a rounded
// rectangle (corner radius 4) inset by one pixel, stroked 2 pixels wide in white at 70%
// opacity, transparent elsewhere. Drawn once per rounded size and kept while it is in use
// (PipBorderCache::shared()). None when the rounded width or height is below 1.
std::optional<Image> pipBorderImage(double width, double height);

// Draws that frame at the rounded size w x h (at least 1 x 1) of a width x height box,
// without looking in the cache; none when it cannot be drawn.
std::optional<Image> drawPipBorder(double width, double height, int w, int h);

} // namespace kalmo
