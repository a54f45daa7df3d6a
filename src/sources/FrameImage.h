#pragma once

#include "core/Frame.h"

#include <QImage>

namespace kalmo {

// A copy of a frame as a premultiplied BGRA image (QImage::Format_ARGB32_Premultiplied,
// which is B, G, R, A in memory on this platform); YUV layouts are converted with
// libswscale (video range, BT.601). A null image when the conversion fails.
QImage bgraImageOf(const Frame& frame);

} // namespace kalmo
