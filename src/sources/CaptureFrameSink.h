#pragma once

#include "core/Frame.h"

namespace kalmo {

// Receives the newest picture of a shared capture, on the capture thread. A null frame
// means the device stopped delivering and the receiver should show nothing.
class CaptureFrameSink {
public:
    virtual ~CaptureFrameSink() = default;
    virtual void deliverFrame(const FramePtr& frame) = 0;
};

} // namespace kalmo
