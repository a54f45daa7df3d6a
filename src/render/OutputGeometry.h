#pragma once

#include "model/CanvasMode.h"
#include "model/Dual4KOutputResolution.h"
#include "model/OutputBusSelection.h"
#include "render/Image.h"

#include <optional>

namespace kalmo {

struct RenderSize {
    int width = 0;
    int height = 0;
    bool operator==(const RenderSize&) const = default;
};

// The whole canvas of a canvas mode: HD 1920 x 1080, 4K 3840 x 2160, 2 x 4K 7680 x 2160.
RenderSize canvasSize(CanvasMode mode);

// The frame size a numbered output is rendered at, from its bus (none when it has no
// entry), the half of the 2 x 4K canvas it shows (true = left, false = right, none =
// the whole canvas), the canvas and the 2 x 4K output resolution. DSK buses are
// always 1920 x 1080; a half is 3840 x 2160; the whole 2 x 4K canvas is 7680 x 2160
// at full resolution and 3840 x 1080 at standard resolution.
RenderSize outputRenderSize(std::optional<OutputBusSelection> bus, std::optional<bool> wideHalf, CanvasMode canvas,
                           Dual4KOutputResolution dual4KResolution);

// The size the Program picture is composed at for a frame of `frame` size: twice as
// wide when the output shows one half of it.
RenderSize programRenderSize(RenderSize frame, std::optional<bool> wideHalf);

// One half of a Program picture composed at programRenderSize(): the left half as it
// is, the right half moved to the origin; without a half the picture unchanged.
Image wideHalfImage(const Image& program, std::optional<bool> wideHalf, RenderSize frame);

} // namespace kalmo
