#pragma once

#include <QWidget>
#include <functional>

namespace kalmo {

// Makers of the main window's rows that other parts of the console provide. Each takes
// the parent the row is placed in and returns the row; an unset maker leaves an empty
// placeholder in its place.
struct ConsoleRows {
    // The inset of the rows from the window's edges and from each other, in points.
    static constexpr int standardMargin = 16;

    using Factory = std::function<QWidget*(QWidget* parent)>;

    Factory previewProgram;     // the Preview/Program monitors
    Factory dskStrip;           // the DSK strip under the monitors
    Factory transportControls;  // the media transport bar
    Factory inputStrip;         // the strip of input tiles
    Factory scenesBar;          // the scenes bar, the last row
};

} // namespace kalmo
