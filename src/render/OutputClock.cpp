#include "render/OutputClock.h"

#include "core/SerialQueue.h"

#include <chrono>

namespace kalmo {

OutputClock::OutputClock(std::function<void()> fire, std::string threadName)
    : fire_(std::move(fire)), threadName_(std::move(threadName)) {}

OutputClock::~OutputClock() { stop(); }

void OutputClock::start(double period) {
    stop();
    std::lock_guard lock(mutex_);
    running_ = true;
    period_ = period;
    const std::uint64_t generation = ++generation_;
    thread_ = std::thread([this, period, generation] { run(period, generation); });
}

void OutputClock::stop() {
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        ++generation_;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool OutputClock::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

double OutputClock::period() const {
    std::lock_guard lock(mutex_);
    return period_;
}

void OutputClock::run(double period, std::uint64_t generation) {
    setCurrentThreadName(threadName_);
    using Clock = std::chrono::steady_clock;
    const auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(period));
    auto next = Clock::now();
    std::unique_lock lock(mutex_);
    for (;;) {
        if (cv_.wait_until(lock, next, [&] { return generation_ != generation; })) return;
        lock.unlock();
        fire_();
        lock.lock();
        next += step;
        const auto now = Clock::now();
        if (now > next + step) next = now;
    }
}

} // namespace kalmo
