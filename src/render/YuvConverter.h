#pragma once

#include "core/Frame.h"

namespace kalmo {

// Turns a camera frame in a YUV layout into premultiplied (opaque) BGRA of the same
// size. Limited-range video levels; BT.709 colours from 720 lines up, BT.601 below.
class YuvConverter {
public:
    // False when the formats or sizes do not fit or the conversion fails.
    static bool toBGRA(const Frame& source, Frame& target);

    // The BGRA version of a camera frame in a pooled frame, converted on the first
    // request and handed to every later request while the camera frame lives, so that
    // several outputs composing one camera frame convert it once. Null when the
    // conversion fails.
    static FramePtr converted(const FramePtr& source);
};

} // namespace kalmo
