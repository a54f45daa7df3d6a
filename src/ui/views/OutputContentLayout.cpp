/*
 * Picks an output window's content by a chain of early returns, and separately works out where a
 * canvas lies in the window. Both placements keep one side of the window, shorten the other to
 * reach the aspect and centre the result.
 */
#include "ui/views/OutputContentLayout.h"

namespace kalmo {

OutputContentChoice chooseOutputContent(const OutputContentInputs& in) {
    // A list too short for the index counts as a timer that is off.
    const auto flag = [&](std::size_t i) { return in.dskTimerEnabled.size() > i && in.dskTimerEnabled[i]; };
    const bool dskTimerActive = (in.bus == OutputBusSelection::dsk1 && flag(0)) ||
                                (in.bus == OutputBusSelection::dsk2 && flag(1));
    if (in.bus == OutputBusSelection::syncTest) return {OutputContent::syncTest, false};
    if (dskTimerActive && in.countdownFillsBus) return {OutputContent::countdown, false};
    if (in.contentMode == OutputContentMode::multiviewer) return {OutputContent::multiviewer, false};
    if (in.wideHalf) return {OutputContent::wideHalf, false};
    // An active timer gets this far only when the countdown does not fill the bus.
    return {OutputContent::fittedCanvas, dskTimerActive};
}

namespace {
QRectF centred(QSizeF window, double w, double h) {
    return {(window.width() - w) / 2, (window.height() - h) / 2, w, h};
}
} // namespace

CanvasPlacement fittedCanvasPlacement(QSizeF window, CanvasMode canvas) {
    const double aspect = canvas == CanvasMode::dual4k ? 32.0 / 9.0 : 16.0 / 9.0;
    const double W = window.width(), H = window.height();
    double fitW = W, fitH = H;
    if (H > 0) {
        // A 1920 x 1200 window has the ratio 1.6, below 16:9, so the width stays and the height
        // becomes 1080.
        if (W / H > aspect)
            fitW = H * aspect;
        else
            fitH = W / aspect;
    }
    return {centred(window, fitW, fitH), QRectF(0, 0, fitW, fitH)};
}

CanvasPlacement wideHalfPlacement(QSizeF window, bool leftHalf) {
    const double aspect = 16.0 / 9.0;
    const double W = window.width(), H = window.height();
    double halfW = W, fitH = H;
    if (H > 0) {
        if (W / H > aspect)
            halfW = H * aspect;
        else
            fitH = W / aspect;
    }
    // With a half 1920 wide, the right half puts a canvas 3840 wide at x = -1920.
    return {centred(window, halfW, fitH), QRectF(leftHalf ? 0 : -halfW, 0, 2 * halfW, fitH)};
}

} // namespace kalmo
