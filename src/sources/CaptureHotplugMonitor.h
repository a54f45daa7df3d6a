#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace kalmo {

// A video device node that appeared or went away.
struct CaptureHotplugEvent {
    enum class Action { added, removed };
    Action action = Action::added;
    QString node;

    bool operator==(const CaptureHotplugEvent&) const = default;

    // Reads udev's action text ("add", "remove"; others are of no interest: absent).
    static std::optional<CaptureHotplugEvent> fromUdev(const char* action, const char* devnode);
};

// Reports video devices plugged in and out. Tests drive a fake of it.
class CaptureHotplugMonitor {
public:
    virtual ~CaptureHotplugMonitor() = default;

    // Starts reporting; events arrive on the main thread. False when hot-plug cannot be
    // followed here (the device list is then only read on refresh).
    virtual bool start(std::function<void(const CaptureHotplugEvent&)> onEvent) = 0;
    virtual void stop() = 0;
};

} // namespace kalmo
