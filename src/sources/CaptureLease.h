#pragma once

#include "sources/CaptureFrameSink.h"
#include "sources/SharedCapture.h"

#include <memory>

namespace kalmo {

// One input's hold on a shared capture: while any lease of a device is held, its
// capture runs and feeds the lease's sink. Dropping the last lease stops the capture
// and closes the device, so drop leases on the capture session queue.
class CaptureLease {
public:
    CaptureLease(std::shared_ptr<SharedCapture> capture, std::shared_ptr<CaptureFrameSink> sink);
    ~CaptureLease();
    CaptureLease(const CaptureLease&) = delete;
    CaptureLease& operator=(const CaptureLease&) = delete;

    SharedCapture& capture() const { return *capture_; }

private:
    std::shared_ptr<SharedCapture> capture_;
    const CaptureFrameSink* sink_;
};

} // namespace kalmo
