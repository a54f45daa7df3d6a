/*
 * Moves a number in a straight line to a target over time. value() works it out from the
 * scheduler's clock at each call, so ticks only tell the owner to look again, and a late one does
 * not distort the fade.
 */
#include "ui/views/OpacityFade.h"

#include <algorithm>
#include <memory>

namespace kalmo {

OpacityFade::OpacityFade(Scheduler& scheduler, double initial) : scheduler_(scheduler), value_(initial) {}

OpacityFade::~OpacityFade() {
    timer_.cancel();
    end_.cancel();
}

// Makes no onTick call, so the caller repaints by itself.
void OpacityFade::set(double value) {
    timer_.cancel();
    end_.cancel();
    running_ = false;
    value_ = value;
}

void OpacityFade::animateTo(double target, double seconds) {
    // A fade begun during another goes on from the value reached: 0.5 seconds into 1 to 0 over 2
    // seconds, that is 0.75.
    const double from = value();
    if (!(seconds > 0)) {
        set(target);
        return;
    }
    timer_.cancel();
    end_.cancel();
    running_ = true;
    from_ = from;
    to_ = target;
    start_ = scheduler_.now();
    duration_ = seconds;
    // The timer's task may outlive this object only as a cancelled task: the
    // destructor cancels it.
    timer_ = scheduler_.every(tickInterval, [this] { tick(); });
    end_ = scheduler_.after(seconds, [this] { land(); });
}

double OpacityFade::value() const {
    if (!running_) return value_;
    const double t = std::clamp((scheduler_.now() - start_) / duration_, 0.0, 1.0);
    return from_ + (to_ - from_) * t;
}

void OpacityFade::tick() {
    if (running_ && onTick_) onTick_();
}

void OpacityFade::land() {
    if (!running_) return;
    timer_.cancel();
    running_ = false;
    // Stored before the last onTick call, so the owner reads the exact target.
    value_ = to_;
    if (onTick_) onTick_();
}

} // namespace kalmo
