#pragma once

#include "core/Frame.h"
#include "sources/CaptureDeviceInfo.h"

#include <QString>

namespace kalmo {

// Where a capture's pictures come from: the V4L2 device through libavdevice, or a fake
// in tests. Used from the capture thread only.
class CaptureFrameSource {
public:
    enum class ReadStatus {
        frame,   // `frame` holds a new picture
        again,   // nothing yet; try again shortly
        failed,  // the device stopped delivering (gone, busy, broken); `error` says why
    };

    virtual ~CaptureFrameSource() = default;

    // Opens the device; false with `error` set when it cannot be opened.
    virtual bool open(const CaptureDeviceInfo& device, QString& error) = 0;
    // Never blocks for long: without a picture it answers `again`.
    virtual ReadStatus read(FramePtr& frame, QString& error) = 0;
    virtual void close() = 0;
};

} // namespace kalmo
