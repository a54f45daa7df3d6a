/*
 * Implements a timed wait that another thread can cut short.
 */
#include "sources/SteadyCaptureWaiter.h"

#include <chrono>
#include <cmath>

namespace kalmo {

void SteadyCaptureWaiter::wait(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return;
    std::unique_lock lock(mutex_);
    // The predicate ignores spurious wake-ups and returns at once if already interrupted.
    cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return interrupted_; });
}

void SteadyCaptureWaiter::interrupt() {
    {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
    }
    cv_.notify_all();
}

} // namespace kalmo
