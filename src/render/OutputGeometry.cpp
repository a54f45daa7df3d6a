/*
 * Works out pixel sizes for canvases and outputs, and cuts one half out of a double-width picture.
 * programRenderSize() and wideHalfImage() belong together and need the same half and frame size:
 * the first doubles the width to compose at, the second cuts the frame back out.
 */
#include "render/OutputGeometry.h"

namespace kalmo {

RenderSize canvasSize(CanvasMode mode) {
    switch (mode) {
    case CanvasMode::hd: return {1920, 1080};
    case CanvasMode::uhd: return {3840, 2160};
    case CanvasMode::dual4k: return {7680, 2160};
    }
    return {1920, 1080};
}

RenderSize outputRenderSize(std::optional<OutputBusSelection> bus, std::optional<bool> wideHalf, CanvasMode canvas,
                           Dual4KOutputResolution dual4KResolution) {
    // Tested before the half and the canvas, so a DSK bus keeps its size whatever those say.
    if (bus == OutputBusSelection::dsk1 || bus == OutputBusSelection::dsk2) return {1920, 1080};
    if (wideHalf) return {3840, 2160};
    switch (canvas) {
    case CanvasMode::hd: return {1920, 1080};
    case CanvasMode::uhd: return {3840, 2160};
    case CanvasMode::dual4k:
        return dual4KResolution == Dual4KOutputResolution::full2x4K ? RenderSize{7680, 2160} : RenderSize{3840, 1080};
    }
    return {1920, 1080};
}

RenderSize programRenderSize(RenderSize frame, std::optional<bool> wideHalf) {
    // A half shown at 3840 x 2160 is cut from a picture of 7680 x 2160.
    return wideHalf ? RenderSize{2 * frame.width, frame.height} : frame;
}

Image wideHalfImage(const Image& program, std::optional<bool> wideHalf, RenderSize frame) {
    if (!wideHalf) return program;
    const double W = frame.width, H = frame.height;
    if (*wideHalf) return program.cropped({0, 0, W, H});
    return program.cropped({W, 0, W, H}).translated(-W, 0);
}

} // namespace kalmo
