/*
 * One thread, started by the constructor, runs queued closures in order and outside the lock, so a
 * closure may queue more. sync queues a closure and waits for its promise. The destructor lets the
 * work already queued finish before it joins.
 */
#include "core/SerialQueue.h"

#include "core/LiveThreadPriority.h"

#include <future>
#include <pthread.h>

namespace kalmo {

void setCurrentThreadName(const std::string& label) {
    // Linux takes at most 15 bytes plus the terminator and refuses a longer name outright, so the
    // label is cut.
    pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
}

SerialQueue::SerialQueue(std::string label, bool live) : label_(std::move(label)), live_(live) {
    thread_ = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SerialQueue::async(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(fn));
    }
    cv_.notify_one();
}

void SerialQueue::sync(const std::function<void()>& fn) {
    // Waiting on the queue's own thread would block the very thread that has to run the closure,
    // so it runs in place, ahead of anything queued.
    if (isCurrent()) {
        fn();
        return;
    }
    std::promise<void> done;
    auto future = done.get_future();
    async([&] {
        fn();
        done.set_value();
    });
    future.wait();
}

void SerialQueue::drain() {
    sync([] {});
}

std::size_t SerialQueue::pendingCount() const {
    std::lock_guard lock(mutex_);
    return work_.size();
}

void SerialQueue::run() {
    setCurrentThreadName(label_);
    if (live_) LiveThreadPriority::raise();
    for (;;) {
        std::function<void()> fn;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [this] { return stopping_ || !work_.empty(); });
            if (work_.empty()) return;  // stopping and drained
            fn = std::move(work_.front());
            work_.pop_front();
        }
        fn();
    }
}

} // namespace kalmo
