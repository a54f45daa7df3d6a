#pragma once

#include "sources/CaptureHotplugMonitor.h"

#include <memory>

class QSocketNotifier;
struct udev;
struct udev_monitor;

namespace kalmo {

// Follows the "video4linux" subsystem through a udev monitor, watched on the main
// thread's event loop.
class UdevHotplugMonitor final : public CaptureHotplugMonitor {
public:
    UdevHotplugMonitor();
    ~UdevHotplugMonitor() override;
    UdevHotplugMonitor(const UdevHotplugMonitor&) = delete;
    UdevHotplugMonitor& operator=(const UdevHotplugMonitor&) = delete;

    bool start(std::function<void(const CaptureHotplugEvent&)> onEvent) override;
    void stop() override;

private:
    void receive();

    struct udev* udev_ = nullptr;
    struct udev_monitor* monitor_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void(const CaptureHotplugEvent&)> onEvent_;
};

} // namespace kalmo
