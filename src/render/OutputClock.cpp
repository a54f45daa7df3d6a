/*
 * Runs a callback periodically on its own thread, which sleeps on a condition variable until the
 * next deadline or until its generation is over. start() first ends the previous thread, then
 * gives the new one a fresh generation; stop() advances the generation, wakes the thread and joins
 * it. The callback must not call either of them, since the thread would then join itself.
 */
#include "render/OutputClock.h"

#include "core/LiveThreadPriority.h"
#include "core/SerialQueue.h"

#include <algorithm>
#include <chrono>

namespace kalmo {

OutputClock::OutputClock(std::function<void()> fire, std::string threadName)
    : fire_(std::move(fire)), threadName_(std::move(threadName)) {}

OutputClock::~OutputClock() { stop(); }

void OutputClock::start(double period) {
    stop();
    std::lock_guard lock(mutex_);
    running_ = true;
    period_ = period;
    const std::uint64_t generation = ++generation_;
    thread_ = std::thread([this, period, generation] { run(period, generation); });
}

void OutputClock::stop() {
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        ++generation_;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool OutputClock::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

double OutputClock::period() const {
    std::lock_guard lock(mutex_);
    return period_;
}

OutputClock::Clock::time_point OutputClock::beatAtOrAfter(Clock::time_point t, Clock::duration step) {
    if (step <= Clock::duration::zero()) return t;
    const auto since = t.time_since_epoch();
    // Integer division rounds down, so a remainder needs one beat more: with a step of 20 ms, 50
    // ms gives 2, 40 is less than 50, and the result is 60 ms.
    auto beats = since / step;
    if (beats * step < since) ++beats;
    return Clock::time_point(beats * step);
}

void OutputClock::run(double period, std::uint64_t generation) {
    setCurrentThreadName(threadName_);
    LiveThreadPriority::raise();
    const auto step = std::max(Clock::duration(1), std::chrono::duration_cast<Clock::duration>(
                                                         std::chrono::duration<double>(period)));
    auto next = Clock::now();
    bool first = true;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (cv_.wait_until(lock, next, [&] { return generation_ != generation; })) return;
        // Unlocked so that isRunning() and stop() can take the mutex during a long callback;
        // stop() still waits in the join until it returns.
        lock.unlock();
        fire_();
        lock.lock();
        const auto now = Clock::now();
        if (first) {
            // Onto the shared beat, at least half a period after the first firing.
            next = beatAtOrAfter(next + step / 2, step);
            first = false;
        } else {
            next += step;
            // With a step of 20 ms and the next deadline at 100, a callback ending at 115 fires
            // again at once, while one ending at 125 moves on to 140.
            if (now > next + step) next = beatAtOrAfter(now, step);
        }
    }
}

} // namespace kalmo
