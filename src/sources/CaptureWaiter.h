#pragma once

namespace kalmo {

// How a capture loop waits between attempts. Tests replace it to see the waits
// without spending them.
class CaptureWaiter {
public:
    virtual ~CaptureWaiter() = default;
    // Waits up to `seconds`; returns early once interrupt() has been called.
    virtual void wait(double seconds) = 0;
    // Ends a wait in progress and makes every later wait return at once.
    virtual void interrupt() = 0;
};

} // namespace kalmo
