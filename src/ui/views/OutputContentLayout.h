#pragma once

#include "model/CanvasMode.h"
#include "model/OutputBusSelection.h"
#include "model/OutputContentMode.h"

#include <QRectF>
#include <QSizeF>
#include <optional>
#include <vector>

namespace kalmo {

// What an output window shows.
enum class OutputContent { syncTest, countdown, multiviewer, wideHalf, fittedCanvas };

struct OutputContentChoice {
    OutputContent content = OutputContent::fittedCanvas;
    // The countdown readout lies over the fitted canvas, as large as the window.
    bool countdownOverlay = false;
    bool operator==(const OutputContentChoice&) const = default;
};

// What decides an output window's content.
struct OutputContentInputs {
    std::optional<OutputBusSelection> bus;
    OutputContentMode contentMode = OutputContentMode::program;
    std::vector<bool> dskTimerEnabled;
    // True = left half, false = right half, none = the whole canvas.
    std::optional<bool> wideHalf;
    bool countdownFillsBus = true;
};

// The first match wins: the sync-test bus; a DSK bus with its countdown on filling the
// bus; the multiviewer; one half of the wide canvas; the fitted canvas (with the
// countdown readout over it while a DSK bus has its countdown on).
OutputContentChoice chooseOutputContent(const OutputContentInputs& in);

// Where the canvas goes in a window of `window` size: `clip` is the part of the window
// that shows it, `canvas` the canvas's own rectangle (relative to the clip) — larger
// than the clip when only one half of a wide canvas shows.
struct CanvasPlacement {
    QRectF clip;
    QRectF canvas;
    bool operator==(const CanvasPlacement&) const = default;
};

// The canvas fitted into the window at its aspect (16:9, or 32:9 on the 2 x 4K canvas),
// centred with black bars around it. A window without height takes the raw size.
CanvasPlacement fittedCanvasPlacement(QSizeF window, CanvasMode canvas);
// One 16:9 half of the 32:9 canvas fitted into the window: the whole canvas at twice
// the half's width, moved left by one half width for the right half.
CanvasPlacement wideHalfPlacement(QSizeF window, bool leftHalf);

} // namespace kalmo
