/*
 * Opens joystick event nodes and passes their axis positions to the handlers as HID usages. udev
 * supplies the nodes, first through a scan and later through its monitor, and both ways lead to
 * openDevice(). Each open device has a socket notifier that calls readDevice() when events wait.
 * Devices are known by a number that is not reused while this object lives, so a late notification
 * for a closed device finds no entry and is dropped.
 */
#include "cameras/EvdevJoystickInput.h"

#include "core/Log.h"

#include <QSocketNotifier>
#include <libevdev/libevdev.h>
#include <libudev.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kalmo {

namespace {
const QLoggingCategory& log() { return logCategory("PTZJoystickReader"); }

constexpr unsigned firstAxis = ABS_X;   // HID usage 0x30
constexpr unsigned lastAxis = ABS_WHEEL;  // HID usage 0x38
constexpr std::uint32_t firstUsage = 0x30;

// A joystick can show up in udev under several entries, some without a device node and some with
// another kind of node. Only the event node can be read through libevdev.
bool isJoystickEventNode(udev_device* device) {
    const char* node = udev_device_get_devnode(device);
    const char* joystick = udev_device_get_property_value(device, "ID_INPUT_JOYSTICK");
    return node && joystick && QByteArray(joystick) == "1" && QByteArray(node).startsWith("/dev/input/event");
}
} // namespace

EvdevJoystickInput::EvdevJoystickInput() = default;

EvdevJoystickInput::~EvdevJoystickInput() { close(); }

int EvdevJoystickInput::open(Handlers handlers) {
    close();
    handlers_ = std::move(handlers);
    udev_ = udev_new();
    // The result must not be 0, which means success, so -1 stands in when errno is unset.
    if (!udev_) return errno ? errno : -1;
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    int result = monitor_ ? udev_monitor_filter_add_match_subsystem_devtype(monitor_, "input", nullptr) : -1;
    // Receiving starts before the scan below, so a device plugged in between is not missed. If
    // both report it, openDevice() ignores the second report.
    if (result >= 0) result = udev_monitor_enable_receiving(monitor_);
    if (result < 0) {
        close();
        return result;
    }
    monitorNotifier_ = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(monitor_), QSocketNotifier::Read);
    QObject::connect(monitorNotifier_.get(), &QSocketNotifier::activated, [this] { receiveHotplug(); });

    udev_enumerate* list = udev_enumerate_new(udev_);
    udev_enumerate_add_match_subsystem(list, "input");
    udev_enumerate_add_match_property(list, "ID_INPUT_JOYSTICK", "1");
    udev_enumerate_scan_devices(list);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(list)) {
        udev_device* device = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry));
        if (!device) continue;
        if (isJoystickEventNode(device)) openDevice(QString::fromUtf8(udev_device_get_devnode(device)));
        udev_device_unref(device);
    }
    udev_enumerate_unref(list);
    return 0;
}

// Also cleans up after an open() that failed halfway, and may be called again, since the pointers
// are nulled. Devices closed here are not reported as removed. The monitor's notifier goes before
// the monitor that owns its descriptor.
void EvdevJoystickInput::close() {
    while (!devices_.empty()) closeDevice(devices_.begin()->first, false);
    monitorNotifier_.reset();
    if (monitor_) udev_monitor_unref(monitor_);
    monitor_ = nullptr;
    if (udev_) udev_unref(udev_);
    udev_ = nullptr;
}

void EvdevJoystickInput::openDevice(const QString& node) {
    for (const auto& [id, device] : devices_)
        if (device.node == node) return;
    // Non-blocking, so that readDevice() gets -EAGAIN once the events run out instead of stalling
    // the event loop.
    const int fd = ::open(node.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        qCWarning(log()).noquote() << QStringLiteral("cannot open joystick %1: %2").arg(node, QString::fromLocal8Bit(strerror(errno)));
        return;
    }
    libevdev* dev = nullptr;
    if (libevdev_new_from_fd(fd, &dev) < 0) {
        ::close(fd);
        return;
    }
    const int id = nextId_++;
    std::vector<JoystickAxisValue> resting;
    // Axes the device lacks are skipped. The usage is the code added to 0x30: ABS_RZ, code 5,
    // becomes 0x35.
    for (unsigned code = firstAxis; code <= lastAxis; ++code) {
        const input_absinfo* info = libevdev_get_abs_info(dev, code);
        if (!info) continue;
        resting.push_back({1, firstUsage + code, info->value, info->minimum, info->maximum});
    }
    Device device{node, fd, dev, new QSocketNotifier(fd, QSocketNotifier::Read)};
    // Captures the number rather than a pointer to the entry, as the entry may be erased before
    // the notifier is deleted.
    QObject::connect(device.notifier, &QSocketNotifier::activated, [this, id] { readDevice(id); });
    devices_[id] = device;
    qCInfo(log()).noquote() << QStringLiteral("joystick %1 (%2)").arg(QString::fromUtf8(libevdev_get_name(dev)), node);
    if (handlers_.deviceAdded) handlers_.deviceAdded(id, resting);
}

void EvdevJoystickInput::closeDevice(int id, bool report) {
    const auto it = devices_.find(id);
    if (it == devices_.end()) return;
    // Copied out because the entry is erased before the handler runs; a handler that calls back in
    // no longer finds this device.
    Device device = it->second;
    devices_.erase(it);
    // The notifier may be the one calling: it goes in a later turn.
    device.notifier->setEnabled(false);
    device.notifier->deleteLater();
    libevdev_free(device.dev);
    ::close(device.fd);
    if (report && handlers_.deviceRemoved) handlers_.deviceRemoved(id);
}

void EvdevJoystickInput::readDevice(int id) {
    auto it = devices_.find(id);
    if (it == devices_.end()) return;
    libevdev* dev = it->second.dev;
    unsigned flags = LIBEVDEV_READ_FLAG_NORMAL;
    for (;;) {
        input_event event{};
        const int rc = libevdev_next_event(dev, flags, &event);
        if (rc == -EAGAIN) {
            // In sync mode -EAGAIN only means that the replay is finished, so reading goes on with
            // normal events. In normal mode it means that nothing is left to read.
            if (flags == LIBEVDEV_READ_FLAG_SYNC) {
                flags = LIBEVDEV_READ_FLAG_NORMAL;
                continue;
            }
            return;
        }
        if (rc < 0) {
            // The device is gone (unplugged) or broken.
            closeDevice(id, true);
            return;
        }
        // Events dropped by the kernel are replayed as the device's state now.
        if (rc == LIBEVDEV_READ_STATUS_SYNC) flags = LIBEVDEV_READ_FLAG_SYNC;
        // ABS_X is 0, so the upper bound alone keeps the code within the reported axes.
        if (event.type != EV_ABS || event.code > lastAxis) continue;
        const input_absinfo* info = libevdev_get_abs_info(dev, event.code);
        if (!info || !handlers_.axisMoved) continue;
        handlers_.axisMoved(id, {1, firstUsage + event.code, event.value, info->minimum, info->maximum});
        // A handler may have closed the device.
        if (!devices_.count(id)) return;
    }
}

void EvdevJoystickInput::receiveHotplug() {
    while (monitor_) {
        udev_device* device = udev_monitor_receive_device(monitor_);
        if (!device) break;
        // A device without an action gives an empty array here, which matches neither branch.
        const QByteArray action = udev_device_get_action(device);
        const char* node = udev_device_get_devnode(device);
        if (action == "add" && isJoystickEventNode(device)) {
            openDevice(QString::fromUtf8(node));
        } else if (action == "remove" && node) {
            // Matched by node against the open devices. If readDevice() noticed the unplugging
            // first, there is no match and the removal is reported just once.
            for (const auto& [id, open] : devices_)
                if (open.node == QString::fromUtf8(node)) {
                    closeDevice(id, true);
                    // The loop must end here, because closeDevice() has erased the entry it stands
                    // on.
                    break;
                }
        }
        udev_device_unref(device);
    }
}

} // namespace kalmo
