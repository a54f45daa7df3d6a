/*
 * Counts the items out and keeps the highest count of two windows. Calls that take a time roll the
 * windows first, so what they change or read belongs to the window of `now`.
 */
#include "core/RecentPeak.h"

#include <algorithm>
#include <chrono>

namespace kalmo {

RecentPeak::RecentPeak(double windowSeconds) : window_(windowSeconds) {}

double RecentPeak::steadyNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void RecentPeak::roll(double now) {
    if (!started_) {
        started_ = true;
        windowStart_ = now;
        return;
    }
    if (now < windowStart_ + window_) return;
    // A window that passed with nothing taken or brought back peaked at what stayed out.
    previous_ = now < windowStart_ + 2 * window_ ? current_ : out_;
    // Items still out carry over, so the new window's peak starts from them and not from zero.
    current_ = out_;
    windowStart_ = now;
}

void RecentPeak::takeOut(double now) {
    roll(now);
    ++out_;
    current_ = std::max(current_, out_);
}

void RecentPeak::bringBack(double now) {
    roll(now);
    if (out_ > 0) --out_;
}

std::size_t RecentPeak::peak(double now) {
    roll(now);
    return std::max(current_, previous_);
}

std::size_t RecentPeak::idleRoom(std::size_t floor, double now) {
    const std::size_t recent = peak(now);
    // With a recent peak of 10 and 4 out, 6 idle items are kept, or `floor` if that is more.
    return std::max(floor, recent > out_ ? recent - out_ : 0);
}

} // namespace kalmo
