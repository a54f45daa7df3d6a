#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kalmo {

// A frame clock on a thread of its own ("com.mervaloft.kalmo.ndi.clock" unless named
// otherwise): calls `fire` on that thread at once when started, then once per period on
// absolute deadlines of the steady clock, so lateness does not accumulate; after a stall
// longer than a period it takes up the beat from the present instead of firing the
// missed periods in a burst.
//
// The deadlines after the first firing lie on one beat for every clock of the same
// period in the process: whole multiples of the period on the steady clock. So the
// network outputs, the recording and the stream, started at any moments, ask for
// their pictures at the same instants and share one composition of each; on beats of
// their own, a picture shared within a period would show sources up to a period older
// than the ones the next asker sees, and where the phases lie close its pictures
// repeat and skip.
class OutputClock {
public:
    using Clock = std::chrono::steady_clock;
    // The first beat of `step` at or after `t`.
    static Clock::time_point beatAtOrAfter(Clock::time_point t, Clock::duration step);

    explicit OutputClock(std::function<void()> fire, std::string threadName = "com.mervaloft.kalmo.ndi.clock");
    ~OutputClock();
    OutputClock(const OutputClock&) = delete;
    OutputClock& operator=(const OutputClock&) = delete;

    // (Re)starts with `period` seconds; the first firing is immediate.
    void start(double period);
    void stop();
    bool isRunning() const;
    double period() const;

private:
    void run(double period, std::uint64_t generation);

    const std::function<void()> fire_;
    const std::string threadName_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool running_ = false;
    double period_ = 0.0;
    std::uint64_t generation_ = 0;
    std::thread thread_;
};

} // namespace kalmo
