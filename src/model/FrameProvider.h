#pragma once

#include "core/Frame.h"

namespace kalmo {

// What an input with a picture offers the renderers: its newest frame. Input classes
// with pictures implement it next to InputSource.
class FrameProvider {
public:
    virtual ~FrameProvider() = default;

    // The newest frame, shared rather than copied (BGRA, or a camera's YUV layout);
    // null before the first frame. Called from render threads: implementations hand
    // over the reference under the lock their capture thread replaces it under.
    virtual FramePtr currentFrame() const = 0;
};

} // namespace kalmo
