/*
 * Turns udev messages about video devices into CaptureHotplugEvent values and hands them to one
 * callback. A successful start leaves a socket notifier that calls receive whenever messages wait.
 * Both start and the destructor go through stop, so at most one monitor is held at a time.
 */
#include "sources/UdevHotplugMonitor.h"

#include "core/Log.h"

#include <QSocketNotifier>
#include <libudev.h>

namespace kalmo {

UdevHotplugMonitor::UdevHotplugMonitor() = default;

UdevHotplugMonitor::~UdevHotplugMonitor() { stop(); }

bool UdevHotplugMonitor::start(std::function<void(const CaptureHotplugEvent&)> onEvent) {
    stop();
    udev_ = udev_new();
    if (udev_) monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    // The filter goes in before receiving is enabled, so other subsystems' messages are not
    // queued. A failed udev_new also ends here, as monitor_ is then still null.
    if (!monitor_ || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "video4linux", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0) {
        qCInfo(logCategory("CaptureInputManager"))
            << "udev monitor unavailable; capture devices are listed on refresh only";
        stop();
        return false;
    }
    onEvent_ = std::move(onEvent);
    notifier_ = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(monitor_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { receive(); });
    return true;
}

void UdevHotplugMonitor::stop() {
    // The notifier goes first because releasing the monitor closes the descriptor it watches.
    notifier_.reset();
    onEvent_ = nullptr;
    if (monitor_) udev_monitor_unref(monitor_);
    monitor_ = nullptr;
    if (udev_) udev_unref(udev_);
    udev_ = nullptr;
}

void UdevHotplugMonitor::receive() {
    // The socket is non-blocking: drain every event that is waiting.
    while (monitor_) {
        udev_device* device = udev_monitor_receive_device(monitor_);
        if (!device) break;
        // Both strings belong to the device, so they are read before its unref.
        const auto event =
            CaptureHotplugEvent::fromUdev(udev_device_get_action(device), udev_device_get_devnode(device));
        udev_device_unref(device);
        if (event && onEvent_) onEvent_(*event);
    }
}

} // namespace kalmo
