#pragma once

#include "render/Image.h"

#include <cstddef>
#include <optional>

namespace kalmo {

inline constexpr std::size_t pipBorderCacheCapacity = 8;

// The frame drawn around a picture-in-picture box of width x height pixels: a rounded
// rectangle (corner radius 4) inset by one pixel, stroked 2 pixels wide in white at 70%
// opacity, transparent elsewhere. Drawn once per rounded size; the process keeps the
// drawings of the pipBorderCacheCapacity sizes used last (each holds a frame of the box's
// size), so resizing a box through many sizes does not hold a frame for every one.
// None when the rounded width or height is below 1.
std::optional<Image> pipBorderImage(double width, double height);

} // namespace kalmo
