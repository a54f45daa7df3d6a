#pragma once

#include "cameras/JoystickInput.h"

#include <QString>
#include <map>
#include <memory>

class QSocketNotifier;
struct libevdev;
struct udev;
struct udev_monitor;

namespace kalmo {

// The system's joysticks through evdev: udev lists the input devices it marks as
// joysticks (joysticks, game pads, multi-axis controllers) and reports those plugged in
// or out later; each is read with libevdev on the main thread's event loop. evdev's
// absolute axes ABS_X ... ABS_WHEEL are the HID Generic Desktop usages 0x30 ... 0x38
// they come from, and are reported as such.
class EvdevJoystickInput final : public JoystickInput {
public:
    EvdevJoystickInput();
    ~EvdevJoystickInput() override;
    EvdevJoystickInput(const EvdevJoystickInput&) = delete;
    EvdevJoystickInput& operator=(const EvdevJoystickInput&) = delete;

    int open(Handlers handlers) override;

private:
    struct Device {
        QString node;
        int fd = -1;
        libevdev* dev = nullptr;
        QSocketNotifier* notifier = nullptr;
    };

    void openDevice(const QString& node);
    void closeDevice(int id, bool report);
    void readDevice(int id);
    void receiveHotplug();
    void close();

    Handlers handlers_;
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    std::unique_ptr<QSocketNotifier> monitorNotifier_;
    std::map<int, Device> devices_;
    int nextId_ = 1;
};

} // namespace kalmo
