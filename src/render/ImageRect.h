/*
 * Does the rectangle arithmetic that sets the extents of pictures. Empty and infinite rectangles
 * are special values, which the operations sort out before they compute with edges.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace kalmo {

// A rectangle of picture space in pixels: origin top-left, y growing downwards. An
// infinite rectangle stands for pictures without edges (a constant colour).
struct ImageRect {
    double x = 0, y = 0, width = 0, height = 0;

    // Since x is minus infinity, x + width would be NaN; right() and bottom() therefore return
    // infinity directly.
    static ImageRect infinite() {
        const double big = std::numeric_limits<double>::infinity();
        return ImageRect{-big, -big, big, big};
    }
    bool isInfinite() const { return std::isinf(width) || std::isinf(height); }
    // Negated comparisons make a NaN size count as empty, like zero and negative sizes.
    bool isEmpty() const { return !(width > 0) || !(height > 0); }
    double right() const { return isInfinite() ? std::numeric_limits<double>::infinity() : x + width; }
    double bottom() const { return isInfinite() ? std::numeric_limits<double>::infinity() : y + height; }

    ImageRect intersected(const ImageRect& o) const {
        if (isEmpty() || o.isEmpty()) return {};
        if (isInfinite()) return o;
        if (o.isInfinite()) return *this;
        const double l = std::max(x, o.x), t = std::max(y, o.y);
        const double r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
        // Rectangles that merely touch share no area. Spans 0 to 100 and 60 to 160 give 60 to 100,
        // a width of 40.
        if (r <= l || b <= t) return {};
        return ImageRect{l, t, r - l, b - t};
    }
    // The bounding box, gaps included: spans 0 to 10 and 30 to 40 give 0 to 40. Empty operands are
    // skipped, so their position does not stretch the result.
    ImageRect united(const ImageRect& o) const {
        if (isEmpty()) return o;
        if (o.isEmpty()) return *this;
        if (isInfinite() || o.isInfinite()) return infinite();
        const double l = std::min(x, o.x), t = std::min(y, o.y);
        return ImageRect{l, t, std::max(right(), o.right()) - l, std::max(bottom(), o.bottom()) - t};
    }
    bool operator==(const ImageRect&) const = default;
};

} // namespace kalmo
