#pragma once

#include "ui/views/DisplayList.h"

#include <QtGlobal>
#include <memory>

namespace kalmo {

// One open output window as the output window controller drives it.
class OutputSurface {
public:
    virtual ~OutputSurface() = default;
    // Whether the window stands on the display it was opened for.
    virtual bool isOnTargetDisplay() const = 0;
    virtual bool isFullScreen() const = 0;
    // Asks the window system to make the window full screen (it may take a while).
    virtual void enterFullScreen() = 0;
    // Takes the window down; nothing is asked of the surface afterwards.
    virtual void closeSurface() = 0;
};

// Opens the window of one output on one display: frameless, covering the display,
// shown at once, with the output's content.
class OutputWindowFactory {
public:
    virtual ~OutputWindowFactory() = default;
    virtual std::unique_ptr<OutputSurface> openOutputWindow(qint64 output, const DisplayInfo& display) = 0;
};

} // namespace kalmo
