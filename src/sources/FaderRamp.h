#pragma once

#include "core/Scheduler.h"

#include <functional>

namespace kalmo {

// Moves a playback volume to a new value in 6 equal steps of 2.5 ms (about 15 ms), so
// a fader move never clicks. Main thread; the timer stops when the ramp is destroyed.
class FaderRamp {
public:
    static constexpr int stepCount = 6;
    static constexpr double stepInterval = 0.0025;

    explicit FaderRamp(Scheduler& scheduler) : scheduler_(scheduler) {}
    ~FaderRamp() { stop(); }
    FaderRamp(const FaderRamp&) = delete;
    FaderRamp& operator=(const FaderRamp&) = delete;

    // Stops a running ramp, then steps from `from` to `target` through `apply`. Equal
    // values start no timer and leave the volume alone.
    void start(float from, float target, std::function<void(float)> apply);
    void stop() { timer_.cancel(); }
    bool isRunning() const { return timer_.isActive(); }

private:
    Scheduler& scheduler_;
    TimerHandle timer_;
};

} // namespace kalmo
