#pragma once

#include "render/PixelBox.h"
#include "render/PixelKernels.h"

#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

namespace kalmo {

// Four float planes (premultiplied r, g, b, a) over a box of pixels; a view may be a
// window into a larger set of planes (same stride).
struct PlaneView {
    float* plane[4] = {nullptr, nullptr, nullptr, nullptr};
    PixelBox box;
    int stride = 0;

    PlaneRow row(int y) const {
        const std::ptrdiff_t off = static_cast<std::ptrdiff_t>(y - box.y0) * stride;
        return {plane[0] + off, plane[1] + off, plane[2] + off, plane[3] + off};
    }
    // Row y, starting at column x.
    PlaneRow at(int x, int y) const {
        const std::ptrdiff_t off = static_cast<std::ptrdiff_t>(y - box.y0) * stride + (x - box.x0);
        return {plane[0] + off, plane[1] + off, plane[2] + off, plane[3] + off};
    }
    // A window over part of this view; `sub` must lie inside box.
    PlaneView window(const PixelBox& sub) const;
    void clear() const;
};

// Scratch memory for one thread's tiles: grows to what the largest tile needs and is
// then reused, so steady rendering allocates nothing.
class TileArena {
public:
    // The calling thread's arena.
    static TileArena& local();

    PlaneView planes(const PixelBox& box);
    float* floats(std::size_t count);
    template <typename T>
    T* array(std::size_t count) {
        static_assert(alignof(T) <= 64 && std::is_trivially_copyable_v<T>);
        return reinterpret_cast<T*>(floats(count * ((sizeof(T) + sizeof(float) - 1) / sizeof(float))));
    }
    // Frees every allocation at once (blocks are kept).
    void reset();
    // Marks and releases back to a mark, for nested scratch use.
    struct Mark {
        std::size_t block;
        std::size_t used;
    };
    Mark mark() const { return {current_, blocks_.empty() ? 0 : blocks_[current_].used}; }
    void release(const Mark& m);

private:
    struct Block {
        std::unique_ptr<float[]> storage;
        float* base = nullptr;
        std::size_t capacity = 0;
        std::size_t used = 0;
    };
    std::vector<Block> blocks_;
    std::size_t current_ = 0;
};

} // namespace kalmo
