#pragma once

#include <cstddef>

namespace kalmo {

// How many of a pool's items were out at once lately: the most over the current window
// and the one before it. A pool that keeps that many, out and idle together, meets the
// next burst of the same size without asking the system for fresh memory (whose first
// writing costs a page fault every 4 KiB, all at once when a recording starts), and lets
// its surplus go once the demand has stayed lower for a whole window. Times are seconds
// on any steady clock; not thread-safe (a pool holds it under its own lock).
class RecentPeak {
public:
    static constexpr double defaultWindowSeconds = 5.0;

    explicit RecentPeak(double windowSeconds = defaultWindowSeconds);

    // The steady clock in seconds, for pools that keep time with it.
    static double steadyNow();

    void takeOut(double now);
    void bringBack(double now);
    std::size_t out() const { return out_; }
    // The most out at once since the start of the window before the current one.
    std::size_t peak(double now);
    // How many idle items a pool keeps: `floor` in any case, and as many more as bring
    // out and idle together up to the recent peak.
    std::size_t idleRoom(std::size_t floor, double now);

private:
    void roll(double now);

    double window_;
    double windowStart_ = 0.0;
    bool started_ = false;
    std::size_t out_ = 0;
    std::size_t current_ = 0;
    std::size_t previous_ = 0;
};

} // namespace kalmo
