#pragma once

#include "core/Scheduler.h"

#include <functional>

namespace kalmo {

// One opacity that is either still or moving linearly from one value to another over a
// number of seconds of the scheduler's clock. The value is worked out from the clock
// whenever it is read, so a reader between ticks sees the exact point of the fade; the
// ticks only tell the owner to repaint, and the last one lands the end value.
class OpacityFade {
public:
    // How often a running fade tells its owner to repaint, in seconds.
    static constexpr double tickInterval = 1.0 / 60.0;

    explicit OpacityFade(Scheduler& scheduler, double initial = 0.0);
    ~OpacityFade();
    OpacityFade(const OpacityFade&) = delete;
    OpacityFade& operator=(const OpacityFade&) = delete;

    // Stops any running fade and holds `value`.
    void set(double value);
    // Moves from the value of now to `target` over `seconds`; at once when `seconds` is
    // 0 or less.
    void animateTo(double target, double seconds);

    double value() const;
    bool isRunning() const { return running_; }

    // Called on every tick of a running fade and once when it lands.
    void setOnTick(std::function<void()> onTick) { onTick_ = std::move(onTick); }

private:
    void tick();
    void land();

    Scheduler& scheduler_;
    double value_;
    bool running_ = false;
    double from_ = 0;
    double to_ = 0;
    double start_ = 0;
    double duration_ = 0;
    TimerHandle timer_;
    TimerHandle end_;
    std::function<void()> onTick_;
};

} // namespace kalmo
