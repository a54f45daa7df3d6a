#pragma once

#include "core/Frame.h"

namespace kalmo {

// Compresses the frames of one NDI sender and sends each compressed frame itself.
// Called from the sender's send-loop thread only.
class HXEncoder {
public:
    virtual ~HXEncoder() = default;
    // True when the frame was encoded and sent.
    virtual bool encode(const Frame& frame, bool forceKeyFrame) = 0;
    // Failures since the last success.
    virtual int consecutiveEncodeFailures() const = 0;
};

} // namespace kalmo
