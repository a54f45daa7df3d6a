/*
 * Holds a 2D affine map as six doubles and composes, inverts and applies it. The default value is
 * the identity, and the methods leave the map they are called on unchanged. Check isInvertible()
 * before calling inverted(), which divides by the determinant without testing it.
 */
#pragma once

#include "render/ImageRect.h"

#include <algorithm>
#include <cmath>

namespace kalmo {

// An affine map of picture space: (x, y) -> (a*x + c*y + tx, b*x + d*y + ty).
struct Affine {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static Affine translation(double dx, double dy) { return {1, 0, 0, 1, dx, dy}; }
    static Affine scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }

    // This map applied after `first`.
    Affine after(const Affine& f) const {
        // The argument acts first: translation(10, 0).after(scale(2, 2)) takes x = 3 to 16, while
        // the opposite order gives 26.
        return {a * f.a + c * f.b, b * f.a + d * f.b, a * f.c + c * f.d, b * f.c + d * f.d,
                a * f.tx + c * f.ty + tx, b * f.tx + d * f.ty + ty};
    }
    double determinant() const { return a * d - b * c; }
    bool isInvertible() const {
        const double det = determinant();
        return std::isfinite(det) && det != 0 && std::isfinite(tx) && std::isfinite(ty);
    }
    Affine inverted() const {
        const double det = determinant();
        const double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
        // The move is undone in the inverse's own scale: for scale 2 and tx = 10 it is -5, so 16
        // goes back to 3.
        return {ia, ib, ic, id, -(ia * tx + ic * ty), -(ib * tx + id * ty)};
    }
    bool isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1 && tx == 0 && ty == 0; }
    // Only scales and moves along the axes (no rotation or shear).
    bool isAxisAligned() const { return b == 0 && c == 0; }

    double mapX(double x, double y) const { return a * x + c * y + tx; }
    double mapY(double x, double y) const { return b * x + d * y + ty; }

    // The smallest axis-aligned rectangle holding the mapped rectangle.
    ImageRect mapRect(const ImageRect& r) const {
        if (r.isEmpty()) return {};
        if (r.isInfinite()) return ImageRect::infinite();
        // Under rotation or a negative scale a different corner can become the extreme one, so all
        // four are mapped: a quarter turn (a = 0, b = 1, c = -1, d = 0) takes a 4 x 2 rectangle at
        // the origin to x = -2, y = 0, width 2, height 4.
        const double xs[4] = {mapX(r.x, r.y), mapX(r.right(), r.y), mapX(r.x, r.bottom()),
                              mapX(r.right(), r.bottom())};
        const double ys[4] = {mapY(r.x, r.y), mapY(r.right(), r.y), mapY(r.x, r.bottom()),
                              mapY(r.right(), r.bottom())};
        const double l = *std::min_element(xs, xs + 4), t = *std::min_element(ys, ys + 4);
        return ImageRect{l, t, *std::max_element(xs, xs + 4) - l, *std::max_element(ys, ys + 4) - t};
    }
    bool operator==(const Affine&) const = default;
};

} // namespace kalmo
