#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace kalmo {

// One axis reading of a joystick, game pad or multi-axis controller, named as USB HID
// names it: the usage page (1, Generic Desktop) and the usage (0x30 X, 0x31 Y, 0x32 Z,
// 0x33 Rx, 0x34 Ry, 0x35 Rz, 0x36 slider, 0x37 dial, 0x38 wheel), with the raw value and
// the axis's logical range.
struct JoystickAxisValue {
    std::uint32_t usagePage = 1;
    std::uint32_t usage = 0;
    int value = 0;
    int logicalMinimum = 0;
    int logicalMaximum = 0;
    bool operator==(const JoystickAxisValue&) const = default;
};

// The system's joysticks: every device that is a joystick, game pad or multi-axis
// controller, those plugged in later included. The application's implementation reads
// evdev devices found through udev; tests drive a fake. Handlers run on the main thread,
// one event after another in arrival order.
class JoystickInput {
public:
    struct Handlers {
        // A device was opened; `resting` holds where each of its axes stood then.
        std::function<void(int device, const std::vector<JoystickAxisValue>& resting)> deviceAdded;
        // An axis of a device moved.
        std::function<void(int device, const JoystickAxisValue& value)> axisMoved;
        // A device went away (unplugged, or it stopped answering).
        std::function<void(int device)> deviceRemoved;
    };

    virtual ~JoystickInput() = default;

    // Opens every matching device now and follows plugging from then on. Returns 0, or a
    // non-zero error code when devices cannot be followed at all (nothing then opens).
    virtual int open(Handlers handlers) = 0;
};

} // namespace kalmo
