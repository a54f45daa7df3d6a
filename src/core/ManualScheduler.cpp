/*
 * Posted work waits in a queue and timers in an unsorted vector, and whichever thread calls
 * runPending or advance runs them. advance drains the queue, then takes one due timer at a time
 * from popDue, which moves the clock to that timer's due time before it runs. The mutex is
 * released before a callback starts, so callbacks may post, arm and cancel freely.
 */
#include "core/ManualScheduler.h"

#include <algorithm>
#include <cmath>

namespace kalmo {

void ManualScheduler::post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(fn));
}

TimerHandle ManualScheduler::after(double seconds, std::function<void()> fn) {
    return arm(seconds, false, std::move(fn));
}

TimerHandle ManualScheduler::every(double seconds, std::function<void()> fn) {
    return arm(seconds, true, std::move(fn));
}

TimerHandle ManualScheduler::arm(double seconds, bool repeating, std::function<void()> fn) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    // A repeating timer of period 0 would never let time move; treat it as 1 ns.
    const double interval = repeating ? std::max(seconds, 1e-9) : 0.0;
    timers_.push_back(Timer{now_ + (repeating ? interval : seconds), interval, nextOrder_++,
                            cancelled, std::move(fn)});
    return TimerHandle(cancelled);
}

double ManualScheduler::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

int ManualScheduler::runPending() {
    int ran = 0;
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(mutex_);
            if (posted_.empty()) return ran;
            fn = std::move(posted_.front());
            posted_.pop_front();
        }
        fn();
        ++ran;
    }
}

// Hands out the earliest timer due by `limit`, the lower order number winning a tie. The small
// tolerance absorbs rounding in summed periods: three steps of 0.1 make 0.30000000000000004, which
// still runs in advance(0.3).
bool ManualScheduler::popDue(double limit, Timer& out) {
    std::lock_guard lock(mutex_);
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                                 [](const Timer& t) { return t.cancelled->load(); }),
                  timers_.end());
    auto best = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->due > limit + 1e-12) continue;
        if (best == timers_.end() || it->due < best->due ||
            (it->due == best->due && it->order < best->order))
            best = it;
    }
    if (best == timers_.end()) return false;
    now_ = std::max(now_, best->due);
    if (best->interval > 0) {
        out = *best;
        // Counting from the old due time, not from the clock, keeps a repeating timer from
        // drifting. Its fresh order number puts it behind timers already armed for the same
        // instant.
        best->due += best->interval;
        best->order = nextOrder_++;
    } else {
        out = std::move(*best);
        timers_.erase(best);
        out.cancelled->store(true);  // a one-shot task is no longer active once it runs
    }
    return true;
}

void ManualScheduler::advance(double seconds) {
    runPending();
    double target;
    {
        std::lock_guard lock(mutex_);
        // A negative step counts as zero, so the target is never behind the clock.
        target = now_ + std::max(0.0, seconds);
    }
    Timer timer;
    while (popDue(target, timer)) {
        timer.fn();
        runPending();
    }
    {
        std::lock_guard lock(mutex_);
        // popDue moves the clock only as far as the last timer that ran, so the remainder is
        // covered here.
        now_ = target;
    }
    runPending();
}

// Cancelled timers stay in the vector until the next popDue sweeps them out, so they have to be
// skipped here.
std::size_t ManualScheduler::activeTimerCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        timers_.begin(), timers_.end(), [](const Timer& t) { return !t.cancelled->load(); }));
}

} // namespace kalmo
