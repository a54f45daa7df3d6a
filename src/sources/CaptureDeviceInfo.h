#pragma once

#include <QString>

namespace kalmo {

// One video capture device as the listing found it.
struct CaptureDeviceInfo {
    // Stable identity: the device's /dev/v4l/by-id link, or its node path when it has
    // none. It is also the path the capture opens, so a camera that is plugged in again
    // under another node is found through its link.
    QString uniqueID;
    // The driver's card name, the name the operator sees.
    QString name;
    // The node the device had when it was listed, such as /dev/video0.
    QString nodePath;
    // Whether the same physical device also offers sound (the input captures none).
    bool hasAudio = false;

    bool operator==(const CaptureDeviceInfo&) const = default;
};

} // namespace kalmo
