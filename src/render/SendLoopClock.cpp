/*
 * Gives send loops real time. now() and waitUntil count seconds from the same steady_clock epoch,
 * so a deadline has meaning only when it is built from a now() reading of this clock.
 */
#include "render/SendLoopClock.h"

#include <chrono>
#include <cmath>

namespace kalmo {

namespace {
class SteadySendLoopClock final : public SendLoopClock {
public:
    double now() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    void waitUntil(double deadline, std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   const std::function<bool()>& wake) override {
        const auto target = std::chrono::steady_clock::time_point(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(deadline)));
        // wake() is tested under the lock before the first sleep, so a condition that already
        // holds returns at once, as does a deadline already past.
        cv.wait_until(lock, target, wake);
    }
};
} // namespace

std::int64_t SendLoopClock::wallClock100ns() const {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const double seconds = std::chrono::duration<double>(since).count();
    // 1.5 s gives 15,000,000 units.
    return static_cast<std::int64_t>(std::llround(seconds * 10'000'000.0));
}

SendLoopClock& SendLoopClock::steady() {
    static SteadySendLoopClock clock;
    return clock;
}

} // namespace kalmo
