#pragma once

#include "model/CanvasMode.h"

#include <QSizeF>

namespace kalmo {

// The aspect ratio of a monitor's picture: the composed Program canvas is 32:9 on the
// 2 x 4K canvas and 16:9 otherwise; a single input is always 16:9.
double monitorAspect(bool showsCompositedCanvas, CanvasMode canvasMode);

// The largest picture of `aspect` that fits `area`: as wide as the area when the area
// is relatively taller, as high as the area when it is relatively wider. An area
// without height is kept as it is rather than divided by.
QSizeF monitorPictureSize(QSizeF area, double aspect);

} // namespace kalmo
