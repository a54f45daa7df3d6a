#pragma once

#include "render/Image.h"

#include <optional>

namespace kalmo {

// The frame drawn around a picture-in-picture box of width x height pixels: a rounded
// rectangle (corner radius 4) inset by one pixel, stroked 2 pixels wide in white at 70%
// opacity, transparent elsewhere. Drawn once per rounded size and kept for the life of
// the process. None when the rounded width or height is below 1.
std::optional<Image> pipBorderImage(double width, double height);

} // namespace kalmo
