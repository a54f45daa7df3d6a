/*
 * Pure calculations that turn a slot's fractions into canvas rectangles, and a drag in canvas
 * units back into a centre fraction.
 */
#include "ui/views/PipOverlayGeometry.h"

#include "mixer/MixerState.h"

#include <algorithm>
#include <cmath>

namespace kalmo {

QRectF pipBoxRect(const PictureInPictureConfig& slot, QSizeF canvas) {
    const double pw = slot.width * canvas.width(), ph = slot.height * canvas.height();
    return QRectF(slot.centerX * canvas.width() - pw / 2.0, slot.centerY * canvas.height() - ph / 2.0, pw, ph);
}

// The size is rounded first and the corner then derived from the centre. A width of 250.5 centred
// at 501 becomes 251 pixels starting at 376; rounding both edges (375.75 and 626.25) would give
// 250 here and vary with the position.
QRect pipBoxPixels(const PictureInPictureConfig& slot, QSize canvas) {
    const QRectF box = pipBoxRect(slot, QSizeF(canvas));
    const QSize size(int(std::lround(box.width())), int(std::lround(box.height())));
    const QPointF center = box.center();
    return QRect(QPoint(int(std::lround(center.x() - size.width() / 2.0)),
                        int(std::lround(center.y() - size.height() / 2.0))),
                 size);
}

QRectF pipContentRect(const PictureInPictureConfig& slot, QSizeF box) {
    const double spanX = std::max(0.01, 1.0 - slot.cropLeft - slot.cropRight);
    const double spanY = std::max(0.01, 1.0 - slot.cropTop - slot.cropBottom);
    const double sw = box.width() / spanX, sh = box.height() / spanY;
    // Top-left origin: the left and top crops move the content up and left.
    const double x = (box.width() - sw) / 2.0 - (slot.cropLeft - slot.cropRight) * sw / 2.0;
    // Crops of 0.2 at the top and 0.3 at the bottom turn a height of 100 into 200 with y = -50 +
    // 10 = -40.
    const double y = (box.height() - sh) / 2.0 - (slot.cropTop - slot.cropBottom) * sh / 2.0;
    return QRectF(x, y, sw, sh);
}

bool pipBoxShows(const PictureInPictureConfig& slot, const MixerState& mixer) {
    return slot.isEnabled && slot.inputID && mixer.input(*slot.inputID);
}

std::optional<QPointF> pipDraggedCenter(QPointF startCenter, QPointF translation, QSizeF canvas) {
    // Written as a negated comparison so that a NaN size is refused too, before the divisions.
    if (!(canvas.width() > 0) || !(canvas.height() > 0)) return std::nullopt;
    return QPointF(std::clamp(startCenter.x() + translation.x() / canvas.width(), 0.0, 1.0),
                   std::clamp(startCenter.y() + translation.y() / canvas.height(), 0.0, 1.0));
}

} // namespace kalmo
