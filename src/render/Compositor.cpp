/*
 * Renders an image's node tree into a BGRA frame, tile by tile on a worker pool. YUV frames in the
 * tree are prepared first; then each tile evaluates the tree into planes from a TileArena and
 * packs them into the target. The tiles do not overlap, so they can be written without a lock.
 */
#include "render/Compositor.h"

#include "render/ImageNode.h"
#include "render/RenderWorkerPool.h"
#include "render/TileArena.h"

#include <algorithm>
#include <vector>

namespace kalmo {

namespace {
constexpr int defaultTileWidth = 2048;
constexpr int defaultTileHeight = 8;
// A blur reads a margin around each tile; bigger tiles spread that cost.
constexpr int aroundTileSize = 256;

void collectYuvFrames(const ImageNode& node, std::vector<const FrameNode*>& out) {
    if (node.kind() == ImageNode::Kind::frame) {
        const auto& frame = static_cast<const FrameNode&>(node);
        // A frame used in several places of the tree is listed once, so it is prepared once per
        // render.
        if (frame.needsPreparing() && std::find(out.begin(), out.end(), &frame) == out.end()) out.push_back(&frame);
        return;
    }
    node.visitChildren([](const ImageNode& child, void* ctx) {
        collectYuvFrames(child, *static_cast<std::vector<const FrameNode*>*>(ctx));
    }, &out);
}
} // namespace

bool Compositor::render(const Image& image, Frame& target, const RenderOptions& options) {
    return render(image, target, PixelBox{0, 0, target.width(), target.height()}, options);
}

bool Compositor::render(const Image& image, Frame& target, const PixelBox& region, const RenderOptions& options) {
    if (target.format() != PixelFormat::BGRA) return false;
    const PixelBox box = region.intersected(PixelBox{0, 0, target.width(), target.height()});
    // Nothing to draw counts as success; false is kept for a target in the wrong format.
    if (box.isEmpty()) return true;

    const ImageNode& node = *image.node();
    RenderWorkerPool& pool = options.pool ? *options.pool : RenderWorkerPool::shared();
    // Camera frames in YUV are converted first, each in bands on the pool.
    thread_local std::vector<const FrameNode*> yuvFrames;
    // The list outlives the call on its thread, so the previous render's node pointers have to go
    // first.
    yuvFrames.clear();
    collectYuvFrames(node, yuvFrames);
    for (const FrameNode* frame : yuvFrames) frame->prepare(pool);

    const bool around = node.readsAround();
    const int tw = options.tileWidth > 0 ? options.tileWidth : (around ? aroundTileSize : defaultTileWidth);
    const int th = options.tileHeight > 0 ? options.tileHeight : (around ? aroundTileSize : defaultTileHeight);
    // Rounding up counts the partial tiles: 1920 x 1080 makes 1 column and 135 rows of default
    // tiles, or 8 columns and 5 rows at 256 x 256, the last row clipped to 56 pixels high.
    const int cols = (box.width() + tw - 1) / tw;
    const int rows = (box.height() + th - 1) / th;

    uint8_t* const base = target.data();
    const int stride = target.stride();
    // The tile job borrows this call's locals by reference, so it relies on run() returning only
    // after the last tile.
    pool.run(cols * rows, [&](int i) {
        const int cx = i % cols, cy = i / cols;
        const PixelBox tile = PixelBox{box.x0 + cx * tw, box.y0 + cy * th, box.x0 + (cx + 1) * tw,
                                       box.y0 + (cy + 1) * th}
                                  .intersected(box);
        TileArena& arena = TileArena::local();
        arena.reset();
        const PlaneView view = arena.planes(tile);
        node.evaluate(view, arena);
        // Rows are counted in the target's coordinates for both the view and the frame, so a
        // partial region lands in its own place.
        for (int y = tile.y0; y < tile.y1; ++y)
            kernels::packBGRA8(view.row(y), tile.width(), base + static_cast<std::ptrdiff_t>(y) * stride + 4 * tile.x0);
    });
    return true;
}

} // namespace kalmo
