#pragma once

#include <QString>
#include <linux/videodev2.h>
#include <optional>
#include <vector>

namespace kalmo {

// A /dev/v4l/by-id link and the node it leads to (absolute, cleaned path).
struct V4L2ByIdLink {
    QString linkPath;
    QString targetPath;

    bool operator==(const V4L2ByIdLink&) const = default;
};

// What the device listing asks of the system: the video nodes, the driver's answer to
// VIDIOC_QUERYCAP, the by-id links and whether a device also has sound. Tests answer
// with recorded values.
class V4L2DeviceProbe {
public:
    virtual ~V4L2DeviceProbe() = default;

    // Paths of the /dev/video* nodes, in any order.
    virtual std::vector<QString> videoNodes() = 0;
    // The kernel's capability record for a node; absent when the node cannot be opened
    // or does not answer.
    virtual std::optional<v4l2_capability> queryCapabilities(const QString& node) = 0;
    virtual std::vector<V4L2ByIdLink> byIdLinks() = 0;
    // Whether the physical device behind the node also offers a sound card.
    virtual bool hasAudio(const QString& node) = 0;
};

} // namespace kalmo
