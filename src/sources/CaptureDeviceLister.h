#pragma once

#include "sources/CaptureDeviceInfo.h"
#include "sources/V4L2DeviceProbe.h"

#include <vector>

namespace kalmo {

// Turns the probe's answers into the list of capture devices: capture nodes only (by
// the device capabilities of VIDIOC_QUERYCAP), in node-number order, each with its
// stable id and the driver's card name.
class CaptureDeviceLister {
public:
    explicit CaptureDeviceLister(V4L2DeviceProbe& probe) : probe_(probe) {}

    std::vector<CaptureDeviceInfo> list() const;

    // True when the node captures video (single- or multi-planar). Uses the node's own
    // device capabilities when the driver reports them, else the whole device's.
    static bool isCaptureNode(const v4l2_capability& caps);
    // The card name: the bytes up to the first NUL (the field need not have one), as
    // UTF-8, trimmed.
    static QString cardName(const v4l2_capability& caps);
    // The number at the end of a node path ("/dev/video12" gives 12); -1 when none.
    static int nodeNumber(const QString& node);

private:
    V4L2DeviceProbe& probe_;
};

} // namespace kalmo
