#pragma once

#include "sources/V4L2DeviceProbe.h"

struct udev;

namespace kalmo {

// The probe on the running system: scans a device folder (normally /dev) for video
// nodes and by-id links, asks each node VIDIOC_QUERYCAP, and asks udev whether the USB
// device behind a node also has a sound card.
class SystemV4L2Probe final : public V4L2DeviceProbe {
public:
    explicit SystemV4L2Probe(QString deviceRoot = QStringLiteral("/dev"));
    ~SystemV4L2Probe() override;
    SystemV4L2Probe(const SystemV4L2Probe&) = delete;
    SystemV4L2Probe& operator=(const SystemV4L2Probe&) = delete;

    std::vector<QString> videoNodes() override;
    std::optional<v4l2_capability> queryCapabilities(const QString& node) override;
    std::vector<V4L2ByIdLink> byIdLinks() override;
    bool hasAudio(const QString& node) override;

private:
    QString root_;
    struct udev* udev_ = nullptr;
};

} // namespace kalmo
