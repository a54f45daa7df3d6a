#pragma once

#include "ui/views/OutputWindowController.h"

#include <cstdint>
#include <optional>

namespace kalmo {

// One key press as the main window's Escape monitor sees it.
struct EscapeKeyPress {
    bool isEscape = false;
    bool hasWindow = false;
    // The press went to a full-screen output window.
    bool inOutputWindow = false;
    // The number of the display the window stands on; absent when it has no screen or
    // the screen is not a known display.
    std::optional<std::uint32_t> displayNumber;
};

// Whether the press takes every output off its display: Escape in an ordinary window
// that stands on a display one of the outputs is shown on, and Escape in an output
// window itself, so an output that covers the only display can always be left. The
// key press goes on to its window either way.
bool escapeTakesOutputsDown(const EscapeKeyPress& press, const ScreenAssignment& screenForOutput);

} // namespace kalmo
