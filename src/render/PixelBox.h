#pragma once

#include "render/ImageRect.h"

#include <algorithm>
#include <cmath>

namespace kalmo {

// A box of whole pixels [x0, x1) x [y0, y1). A pixel belongs to a picture region when
// its centre lies inside that region; pixelsOf() turns a region into its pixels.
struct PixelBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
    bool isEmpty() const { return x1 <= x0 || y1 <= y0; }
    PixelBox intersected(const PixelBox& o) const {
        PixelBox r{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
        if (r.isEmpty()) return {};
        return r;
    }
    PixelBox united(const PixelBox& o) const {
        if (isEmpty()) return o;
        if (o.isEmpty()) return *this;
        return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
    }
    PixelBox expanded(int by) const {
        if (isEmpty()) return {};
        return {sat(static_cast<long>(x0) - by), sat(static_cast<long>(y0) - by),
                sat(static_cast<long>(x1) + by), sat(static_cast<long>(y1) + by)};
    }
    ImageRect toRect() const { return ImageRect{double(x0), double(y0), double(width()), double(height())}; }
    bool operator==(const PixelBox&) const = default;

    // Far beyond any frame, yet safe to add small margins to.
    static constexpr int limit = 1 << 28;
    static PixelBox everything() { return {-limit, -limit, limit, limit}; }

    static PixelBox pixelsOf(const ImageRect& r) {
        if (r.isEmpty()) return {};
        auto first = [](double lo) { return clampEdge(std::ceil(lo - 0.5)); };
        PixelBox b{first(r.x), first(r.y), first(r.right()), first(r.bottom())};
        if (b.isEmpty()) return {};
        return b;
    }

private:
    static int clampEdge(double v) {
        if (!(v > -limit)) return -limit;
        if (!(v < limit)) return limit;
        return static_cast<int>(v);
    }
    static int sat(long v) { return static_cast<int>(std::clamp<long>(v, -limit, limit)); }
};

} // namespace kalmo
