#pragma once

#include "core/Frame.h"

#include <QImage>

namespace kalmo {

// A premultiplied BGRA frame seen as an image without copying; the image keeps the
// frame alive while it is used. A null or non-BGRA frame gives a null image.
QImage imageOverFrame(const FramePtr& frame);

} // namespace kalmo
