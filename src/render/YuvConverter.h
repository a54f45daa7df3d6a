#pragma once

#include "core/Frame.h"

namespace kalmo {

class RenderWorkerPool;

// Turns a camera frame in a YUV layout into premultiplied (opaque) BGRA of the same
// size: video-range levels, BT.709 colours from 720 lines up and BT.601 below, each
// chroma sample shared by the pixels it covers.
class YuvConverter {
public:
    // Lines per band: rows are converted band by band, shared out on the pool when one
    // is given. Every row depends only on its own samples, so the result is the same.
    static constexpr int bandRows = 32;

    // False when the formats or sizes do not fit.
    static bool toBGRA(const Frame& source, Frame& target, RenderWorkerPool* pool = nullptr);

    // The BGRA version of a camera frame in a pooled frame, converted on the first
    // request and handed to every later request while the camera frame lives, so that
    // several outputs composing one camera frame convert it once. Null when the
    // conversion fails.
    static FramePtr converted(const FramePtr& source, RenderWorkerPool* pool = nullptr);
};

} // namespace kalmo
