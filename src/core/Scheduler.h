#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace kalmo {

// A cancellable timer or delayed task. Copies share one state; dropping every copy
// does not cancel (fire-and-forget is allowed), calling cancel() does.
class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<std::atomic<bool>> cancelled)
        : cancelled_(std::move(cancelled)) {}

    void cancel() {
        if (cancelled_) cancelled_->store(true);
    }
    // True while the task can still run (not cancelled and, for one-shot tasks, not yet run).
    bool isActive() const { return cancelled_ && !cancelled_->load(); }
    explicit operator bool() const { return isActive(); }

private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

// The one way to the main thread. post() may be called from any thread; after() and
// every() from any thread too (the timer is armed on the main thread). now() is the
// monotonic time in seconds.
//
// Timers never run early on the scheduler's own clock: a task armed with after(d) at
// now() == t runs at now() >= t + d, and the n-th run of every(d) at now() >= t + n * d,
// fractions of a millisecond included. They may run late (the main thread was busy), so
// a task that waits for a moment computed from now() finds that moment reached.
class Scheduler {
public:
    virtual ~Scheduler() = default;

    virtual void post(std::function<void()> fn) = 0;
    virtual TimerHandle after(double seconds, std::function<void()> fn) = 0;
    virtual TimerHandle every(double seconds, std::function<void()> fn) = 0;
    virtual double now() const = 0;
};

} // namespace kalmo
