#pragma once

#include "core/Frame.h"
#include "model/CountdownTimerDisplayMode.h"

namespace kalmo {

// The countdown timer that the DSK buses can carry. The mixer state only keeps a weak
// reference to it for whoever draws the DSK buses. Main thread.
class CountdownTimer {
public:
    virtual ~CountdownTimer() = default;

    // How the buses show the clock.
    virtual CountdownTimerDisplayMode displayMode() const = 0;
    // The countdown drawn over a transparent width x height picture (premultiplied
    // BGRA of exactly that size), placed by the display mode; null when it cannot be
    // drawn.
    virtual FramePtr overlayImage(int width, int height) = 0;
};

} // namespace kalmo
