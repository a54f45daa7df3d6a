#pragma once

#include "core/FramePool.h"
#include "render/Compositor.h"
#include "render/Image.h"

#include <memory>

namespace kalmo {

// The shared pool of BGRA frames of width x height, or null for an impossible size.
std::shared_ptr<FramePool> pixelBufferPool(int width, int height);

// Rasterises the picture's rectangle (0, 0, W, H) into a pooled BGRA frame of the
// integer parts of W and H. Nothing is laid under the picture: uncovered pixels are
// transparent. Null for a size without area or when no frame can be had.
FramePtr renderToPixelBuffer(const Image& image, double W, double H, const RenderOptions& options = {});

} // namespace kalmo
