#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kalmo {

// A frame clock on a thread of its own ("com.mervaloft.kalmo.ndi.clock" unless named
// otherwise): calls `fire`
// on that thread at once when started, then once per period on absolute deadlines of the
// steady clock, so lateness does not accumulate; after a stall longer than a period it
// takes up the beat from the present instead of firing the missed periods in a burst.
class OutputClock {
public:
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
