#pragma once

#include "core/Scheduler.h"
#include "core/SerialQueue.h"

#include <chrono>

namespace kalmo {

// A "main thread" of one serial queue for the benchmarks; it runs posted work and keeps
// no timers. Live, as the program's main thread is.
class QueueScheduler final : public Scheduler {
public:
    void post(std::function<void()> fn) override { queue.async(std::move(fn)); }
    TimerHandle after(double, std::function<void()>) override { return {}; }
    TimerHandle every(double, std::function<void()>) override { return {}; }
    double now() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    SerialQueue queue{"bench.main", true};
};

} // namespace kalmo
