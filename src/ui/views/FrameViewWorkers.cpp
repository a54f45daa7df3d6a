/*
 * Runs submitted jobs on a fixed set of threads that take them from one queue in order of
 * submission.
 */
#include "ui/views/FrameViewWorkers.h"

#include "core/SerialQueue.h"

namespace kalmo {

FrameViewWorkers& FrameViewWorkers::shared() {
    // Threads start at the first call.
    static FrameViewWorkers workers;
    return workers;
}

FrameViewWorkers::FrameViewWorkers() {
    for (int i = 0; i < threadCount; ++i) threads_.emplace_back([this] { run(); });
}

FrameViewWorkers::~FrameViewWorkers() {
    {
        // Set under the mutex, so a thread about to wait cannot miss it.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void FrameViewWorkers::submit(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void FrameViewWorkers::run() {
    setCurrentThreadName(threadName);
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            // Stopping ends a thread only once the queue is empty, so jobs already submitted still
            // run before the destructor's join() returns.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs unlocked, so other threads can take jobs meanwhile.
        job();
    }
}

} // namespace kalmo
