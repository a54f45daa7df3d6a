/*
 * Draws a picture into a frame taken from the shared pool for its size, and gives null as soon as
 * a step fails.
 */
#include "render/PixelBuffers.h"

#include "render/FramePoolCache.h"

#include <cmath>

namespace kalmo {

std::shared_ptr<FramePool> pixelBufferPool(int width, int height) {
    return FramePoolCache::shared().pool(width, height);
}

FramePtr renderToPixelBuffer(const Image& image, double W, double H, const RenderOptions& options) {
    // Sizes are checked before the casts to int, which are undefined for NaN, infinities and
    // values out of range. A width of 1920.7 becomes 1920.
    if (!(W > 0) || !(H > 0) || !std::isfinite(W) || !std::isfinite(H)) return nullptr;
    if (W > Frame::maxExtent || H > Frame::maxExtent) return nullptr;
    auto pool = pixelBufferPool(static_cast<int>(W), static_cast<int>(H));
    if (!pool) return nullptr;
    FramePtr frame = pool->acquire();
    if (!frame) return nullptr;
    Compositor::render(image, *frame, options);
    return frame;
}

} // namespace kalmo
