#pragma once

#include "core/Scheduler.h"

#include <functional>

namespace kalmo {

// Fades a playback volume from its present value to 0 in 20 equal steps over a given
// duration, then reports the end. Main thread; the timer stops when the fade is
// destroyed.
class FadeOut {
public:
    static constexpr int stepCount = 20;

    explicit FadeOut(Scheduler& scheduler) : scheduler_(scheduler) {}
    ~FadeOut() { stop(); }
    FadeOut(const FadeOut&) = delete;
    FadeOut& operator=(const FadeOut&) = delete;

    // Stops a running fade, then steps `apply` through start x (1 - k/20), k = 1...20,
    // every duration/20 seconds, and calls `finished` after the last step. A duration of
    // 0 or less (or not a number) applies 0 and finishes at once, without a timer.
    void start(double duration, float startVolume, std::function<void(float)> apply,
               std::function<void()> finished = {});
    void stop() { timer_.cancel(); }
    bool isRunning() const { return timer_.isActive(); }

private:
    Scheduler& scheduler_;
    TimerHandle timer_;
};

} // namespace kalmo
