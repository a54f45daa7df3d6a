#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace kalmo {

// The time a send loop paces itself by. The steady implementation sleeps for real;
// tests give a virtual one that jumps to each deadline.
class SendLoopClock {
public:
    virtual ~SendLoopClock() = default;

    // Monotonic seconds.
    virtual double now() const = 0;
    // Waits, with `lock` held on entry and on return, until `deadline` (seconds of now())
    // or until `cv` is notified and `wake()` holds, whichever is first.
    virtual void waitUntil(double deadline, std::unique_lock<std::mutex>& lock,
                           std::condition_variable& cv, const std::function<bool()>& wake) = 0;
    // Wall-clock time in 100 ns units since 1 January 1970, rounded to the nearest unit.
    virtual std::int64_t wallClock100ns() const;

    // The clock every loop uses unless given another one.
    static SendLoopClock& steady();
};

} // namespace kalmo
