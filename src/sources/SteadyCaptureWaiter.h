/*
 * Pairs a condition variable with a flag to make an interruptible wait.
 */
#pragma once

#include "sources/CaptureWaiter.h"

#include <condition_variable>
#include <mutex>

namespace kalmo {

// Waits on the monotonic clock.
class SteadyCaptureWaiter : public CaptureWaiter {
public:
    void wait(double seconds) override;
    void interrupt() override;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    // Never cleared, so one interrupt ends later waits too.
    bool interrupted_ = false;
};

} // namespace kalmo
