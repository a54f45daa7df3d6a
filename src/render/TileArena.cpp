/*
 * Hands out scratch floats by moving a fill mark through a list of large blocks. planes() takes
 * its memory from floats(), which goes on to the next kept block, or allocates a new one, when the
 * current block lacks room. reset() and release() only move the mark back, so memory handed out
 * beyond it is reused by later calls.
 */
#include "render/TileArena.h"

#include <cstdint>

namespace kalmo {

namespace {
constexpr std::size_t alignFloats = 16;  // 64 bytes
constexpr std::size_t blockFloats = std::size_t(1) << 22;  // 16 MiB
std::size_t roundUp(std::size_t n) { return (n + alignFloats - 1) / alignFloats * alignFloats; }
} // namespace

PlaneView PlaneView::window(const PixelBox& sub) const {
    PlaneView v = *this;
    const std::ptrdiff_t off =
        static_cast<std::ptrdiff_t>(sub.y0 - box.y0) * stride + (sub.x0 - box.x0);
    for (auto& p : v.plane) p += off;
    v.box = sub;
    return v;
}

void PlaneView::clear() const {
    for (int y = box.y0; y < box.y1; ++y) kernels::zero(row(y), box.width());
}

TileArena& TileArena::local() {
    thread_local TileArena arena;
    return arena;
}

float* TileArena::floats(std::size_t count) {
    count = roundUp(std::max<std::size_t>(count, 1));
    while (current_ < blocks_.size()) {
        Block& b = blocks_[current_];
        if (b.capacity - b.used >= count) {
            float* p = b.base + b.used;
            b.used += count;
            return p;
        }
        ++current_;
        // Rewinding resets just the block it lands on, so a later block keeps its old fill count
        // until it is entered again here.
        if (current_ < blocks_.size()) blocks_[current_].used = 0;
    }
    Block b;
    b.capacity = std::max(blockFloats, count);
    b.storage.reset(new float[b.capacity + alignFloats]);
    auto addr = reinterpret_cast<std::uintptr_t>(b.storage.get());
    // new[] need not return a 64-byte boundary: a float index of 20 rounds up to 32, so base skips
    // 12 of the 16 spare floats.
    b.base = b.storage.get() + (roundUp(addr / sizeof(float)) - addr / sizeof(float));
    b.used = count;
    blocks_.push_back(std::move(b));
    current_ = blocks_.size() - 1;
    return blocks_.back().base;
}

PlaneView TileArena::planes(const PixelBox& box) {
    PlaneView v;
    v.box = box;
    // A width of 100 gives a stride of 112, which keeps every row 64-byte aligned.
    v.stride = static_cast<int>(roundUp(static_cast<std::size_t>(std::max(box.width(), 1))));
    const std::size_t planeSize =
        static_cast<std::size_t>(v.stride) * static_cast<std::size_t>(std::max(box.height(), 1));
    float* p = floats(planeSize * 4);
    for (int i = 0; i < 4; ++i) v.plane[i] = p + planeSize * static_cast<std::size_t>(i);
    return v;
}

void TileArena::reset() {
    current_ = 0;
    if (!blocks_.empty()) blocks_[0].used = 0;
}

void TileArena::release(const Mark& m) {
    if (blocks_.empty()) return;
    current_ = m.block;
    blocks_[current_].used = m.used;
}

} // namespace kalmo
