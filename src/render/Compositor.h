#pragma once

#include "core/Frame.h"
#include "render/Image.h"
#include "render/PixelBox.h"

namespace kalmo {

class RenderWorkerPool;

struct RenderOptions {
    // Null means the shared pool (one thread per processor).
    RenderWorkerPool* pool = nullptr;
    // Tile size in pixels; 0 picks one (larger tiles for recipes with a blur).
    int tileWidth = 0;
    int tileHeight = 0;
};

// Rasterises image recipes into BGRA frames, tile by tile on a worker pool. Every
// pixel of the region is written: where the picture has nothing it is transparent,
// whatever the frame held before.
class Compositor {
public:
    // Renders `region` of the picture into the same pixels of `target` (picture pixel
    // (x, y) lands on frame pixel (x, y)); the region is clipped to the frame. False
    // when the target is not a BGRA frame.
    static bool render(const Image& image, Frame& target, const PixelBox& region, const RenderOptions& options = {});
    // The whole frame.
    static bool render(const Image& image, Frame& target, const RenderOptions& options = {});
};

} // namespace kalmo
