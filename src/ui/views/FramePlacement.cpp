/*
 * Computes where a frame lands in a view and what part of the view it may cover. placeFrame() fits
 * the frame with fittedRect(), then sends the fitted corners and the view's own corners through
 * one mapping that zooms and shifts. It keeps no state, so any thread may call it.
 */
#include "ui/views/FramePlacement.h"

#include <cmath>

namespace kalmo {

namespace {
ThumbnailAspectMode modeFor(VideoGravity g) {
    switch (g) {
    case VideoGravity::resizeAspect:
        return ThumbnailAspectMode::original;
    case VideoGravity::resizeAspectFill:
        return ThumbnailAspectMode::crop;
    case VideoGravity::resize:
        break;
    }
    return ThumbnailAspectMode::stretch;
}

// Also turns away NaN and infinity, which would otherwise spread through the divisions.
bool positive(double v) { return std::isfinite(v) && v > 0; }

// The divisor of the zoom, kept away from zero.
double zoomDivisor(double v) { return v > 0.01 ? v : 0.01; }
} // namespace

VideoGravity gravityFor(ThumbnailAspectMode mode) {
    switch (mode) {
    case ThumbnailAspectMode::original:
    case ThumbnailAspectMode::sixteenByNine:
        return VideoGravity::resizeAspect;
    case ThumbnailAspectMode::crop:
    case ThumbnailAspectMode::fill:
        return VideoGravity::resizeAspectFill;
    case ThumbnailAspectMode::stretch:
        break;
    }
    return VideoGravity::resize;
}

FramePlacement placeFrame(QSizeF frame, QSizeF view, VideoGravity gravity, const InputCrop& crop) {
    const double W = view.width(), H = view.height();
    if (!positive(frame.width()) || !positive(frame.height()) || !positive(W) || !positive(H))
        return {};
    const FitRect fitted = fittedRect(modeFor(gravity), frame.width(), frame.height(), W, H);
    const double sx = 1.0 / zoomDivisor(1.0 - crop.left - crop.right);
    const double sy = 1.0 / zoomDivisor(1.0 - crop.top - crop.bottom);
    // Brings the middle of the kept part to the view's centre. With W 200, left 0.5 and right 0,
    // sx is 2 and dx is -100, so x 100 maps to 0 and x 200 stays at 200.
    const double dx = -0.5 * sx * (crop.left - crop.right) * W;
    const double dy = -0.5 * sy * (crop.top - crop.bottom) * H;
    // The zoom about the view's centre, then the shift.
    auto mapX = [&](double x) { return (x - W / 2) * sx + W / 2 + dx; };
    auto mapY = [&](double y) { return (y - H / 2) * sy + H / 2 + dy; };
    const QRectF picture(QPointF(mapX(fitted.x), mapY(fitted.y)),
                         QPointF(mapX(fitted.x + fitted.width), mapY(fitted.y + fitted.height)));
    // The fitted picture is cut to the view before the zoom, so the view's edges are mapped too
    // and bound what may show.
    const QRectF zoomedView(QPointF(mapX(0), mapY(0)), QPointF(mapX(W), mapY(H)));
    const QRectF clip = zoomedView.normalized().intersected(QRectF(0, 0, W, H));
    return {picture.normalized(), clip};
}

} // namespace kalmo
