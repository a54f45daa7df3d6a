#pragma once

#include "control/RemoteSubscription.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace kalmo {

// What remote control asks of the countdown timer. Main thread.
class RemoteCountdownTimer {
public:
    enum class DisplayMode { fullScreen, pip };

    virtual ~RemoteCountdownTimer() = default;
    // The preset durations in minutes, in slot order.
    virtual std::vector<int> presetMinutes() const = 0;
    virtual bool isRunning() const = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    // Starts the preset in 0-based `slot`; a slot outside the list is ignored.
    virtual void startPreset(std::int64_t slot) = 0;
    virtual void setDisplayMode(DisplayMode mode) = 0;
    virtual RemoteSubscription observePresetMinutes(std::function<void()> onChange) = 0;
    virtual RemoteSubscription observeIsRunning(std::function<void()> onChange) = 0;
};

} // namespace kalmo
