/*
 * Compares the area's proportions with the picture's to find which side limits the size.
 */
#include "ui/main/MonitorFit.h"

namespace kalmo {

double monitorAspect(bool showsCompositedCanvas, CanvasMode canvasMode) {
    if (showsCompositedCanvas && canvasMode == CanvasMode::dual4k) return 32.0 / 9.0;
    return 16.0 / 9.0;
}

QSizeF monitorPictureSize(QSizeF area, double aspect) {
    const double w = area.width();
    const double h = area.height();
    if (h <= 0 || aspect <= 0) return area;
    // A 1000 x 1000 area at 16:9 gives 1000 x 562.5.
    if (w / h <= aspect) return {w, w / aspect};
    return {aspect * h, h};
}

} // namespace kalmo
