#pragma once

#include "record/RecordingTicker.h"

#include <atomic>
#include <memory>

namespace kalmo {

class OutputClock;
class Scheduler;

// The recording clock: a frame clock on its own thread
// ("com.mervaloft.kalmo.recording.clock") that only paces, handing every tick to the
// main thread. At most one tick waits there: a main thread that was busy gets the
// newest tick, not a burst of old ones (the frame index then jumps to real time).
class RecordingClock : public RecordingTicker {
public:
    explicit RecordingClock(Scheduler& scheduler);
    ~RecordingClock() override;

    void start(double period, std::function<void()> tick) override;
    void stop() override;

private:
    struct Life {
        std::atomic<bool> pending{false};
        std::atomic<bool> running{false};
        std::function<void()> tick;
    };
    Scheduler& scheduler_;
    std::shared_ptr<Life> life_;
    std::unique_ptr<OutputClock> clock_;
};

} // namespace kalmo
