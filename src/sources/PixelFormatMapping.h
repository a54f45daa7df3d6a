#pragma once

#include "core/Frame.h"

#include <optional>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace kalmo {

// FFmpeg's name of each of our pixel layouts, and back; layouts we do not keep as they
// are give absent.
AVPixelFormat avPixelFormatOf(PixelFormat format);
std::optional<PixelFormat> pixelFormatOf(AVPixelFormat format);

} // namespace kalmo
