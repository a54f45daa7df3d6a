#pragma once

#include "core/Frame.h"

namespace kalmo {

// Turns a camera frame in a YUV layout into premultiplied (opaque) BGRA of the same
// size. Limited-range video levels; BT.709 colours from 720 lines up, BT.601 below.
class YuvConverter {
public:
    // False when the formats or sizes do not fit or the conversion fails.
    static bool toBGRA(const Frame& source, Frame& target);
};

} // namespace kalmo
