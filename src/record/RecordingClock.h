#pragma once

#include "record/RecordingTicker.h"
#include "render/OutputClock.h"

#include <atomic>
#include <memory>
#include <string>

namespace kalmo {

class Scheduler;

// The recording clock: a frame clock on its own thread
// ("com.mervaloft.kalmo.recording.clock") that only paces, handing every tick to the
// main thread. At most one tick waits there: a main thread that was busy gets the
// newest tick, not a burst of old ones (the frame index then jumps to real time).
class RecordingClock : public RecordingTicker {
public:
    // The stream's clock runs on a thread of its own name.
    explicit RecordingClock(Scheduler& scheduler, std::string threadName = "com.mervaloft.kalmo.recording.clock");
    ~RecordingClock() override;

    void start(double period, std::function<void()> tick) override;
    void stop() override;
    double beatNearest(double now, double period) const override;
    // The same on `scheduler`'s time, for what has no clock of its own (the shared
    // compositions).
    static double beatNearest(const Scheduler& scheduler, double now, double period);
    // The same, given the scheduler's and the steady clock's readings of one moment.
    static double beatNearest(double now, double period, double schedulerNow, OutputClock::Clock::time_point steadyNow);

private:
    struct Life {
        std::atomic<bool> pending{false};
        std::atomic<bool> running{false};
        std::function<void()> tick;
    };
    Scheduler& scheduler_;
    const std::string threadName_;
    std::shared_ptr<Life> life_;
    std::unique_ptr<OutputClock> clock_;
};

} // namespace kalmo
