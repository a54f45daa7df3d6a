#pragma once

#include "core/Scheduler.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace kalmo {

// A scheduler with virtual time for tests: nothing runs until the test calls
// runPending() or advance(), so fades, ramps and deadlines are exact and fast.
class ManualScheduler final : public Scheduler {
public:
    void post(std::function<void()> fn) override;
    TimerHandle after(double seconds, std::function<void()> fn) override;
    TimerHandle every(double seconds, std::function<void()> fn) override;
    double now() const override;

    // Runs posted work (and work that it posts) until none is left. Returns how many ran.
    int runPending();
    // Moves virtual time forward, running every timer that falls due, in time order,
    // with posted work drained after each one.
    void advance(double seconds);
    // Number of timers still armed.
    std::size_t activeTimerCount() const;

private:
    struct Timer {
        double due;
        double interval;  // 0 for one-shot
        std::uint64_t order;
        std::shared_ptr<std::atomic<bool>> cancelled;
        std::function<void()> fn;
    };
    TimerHandle arm(double seconds, bool repeating, std::function<void()> fn);
    bool popDue(double limit, Timer& out);

    mutable std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
    std::vector<Timer> timers_;
    double now_ = 0.0;
    std::uint64_t nextOrder_ = 0;
};

} // namespace kalmo
