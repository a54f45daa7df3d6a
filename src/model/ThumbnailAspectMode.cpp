/*
 * Computes the centred rectangle a picture takes in a target by choosing one scale per axis: equal
 * scales keep the proportions, separate ones distort.
 */
#include "model/ThumbnailAspectMode.h"

#include <algorithm>
#include <cmath>

namespace kalmo {

FitRect fittedRect(ThumbnailAspectMode mode, double w, double h, double W, double H) {
    // Keeps zero, negative, infinite and NaN sizes out of the divisions below.
    const bool usable = std::isfinite(w) && std::isfinite(h) && std::isfinite(W) &&
                        std::isfinite(H) && w > 0 && h > 0 && W > 0 && H > 0;
    if (!usable) {
        const double cx = std::isfinite(W) && W > 0 ? W / 2 : 0;
        const double cy = std::isfinite(H) && H > 0 ? H / 2 : 0;
        return FitRect{cx, cy, 0, 0};
    }
    // For 200x100 in 100x100 the scales are 0.5 and 1: the smaller gives 100x50 at (0, 25), the
    // larger 200x100 at (-50, 0).
    double sx = W / w;
    double sy = H / h;
    switch (mode) {
    case ThumbnailAspectMode::original:
    case ThumbnailAspectMode::sixteenByNine:
        sx = sy = std::min(sx, sy);
        break;
    case ThumbnailAspectMode::crop:
    case ThumbnailAspectMode::fill:
        sx = sy = std::max(sx, sy);
        break;
    case ThumbnailAspectMode::stretch:
        break;
    }
    const double fw = w * sx;
    const double fh = h * sy;
    return FitRect{(W - fw) / 2, (H - fh) / 2, fw, fh};
}

} // namespace kalmo
