/*
 * Turns udev's action text and node path into an event, or into nothing when either is missing,
 * the path is empty or the action is not add or remove.
 */
#include "sources/CaptureHotplugMonitor.h"

#include <cstring>

namespace kalmo {

std::optional<CaptureHotplugEvent> CaptureHotplugEvent::fromUdev(const char* action,
                                                                 const char* devnode) {
    if (!action || !devnode || !*devnode) return std::nullopt;
    CaptureHotplugEvent event;
    if (std::strcmp(action, "add") == 0)
        event.action = Action::added;
    else if (std::strcmp(action, "remove") == 0)
        event.action = Action::removed;
    else
        return std::nullopt;
    event.node = QString::fromLocal8Bit(devnode);
    return event;
}

} // namespace kalmo
