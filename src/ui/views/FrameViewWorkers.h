#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kalmo {

// The threads that make the pictures of the views on screen: scaling a frame to a
// view's size and turning camera layouts into BGRA, so none of that runs on the main
// thread. Jobs run in the order they come, on whichever thread is free; each view keeps
// at most one job here at a time.
class FrameViewWorkers {
public:
    static constexpr int threadCount = 2;
    static constexpr const char* threadName = "kalmo.view.scale";

    // Made on first use, kept until the process ends.
    static FrameViewWorkers& shared();

    void submit(std::function<void()> job);

    FrameViewWorkers();
    ~FrameViewWorkers();
    FrameViewWorkers(const FrameViewWorkers&) = delete;
    FrameViewWorkers& operator=(const FrameViewWorkers&) = delete;

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace kalmo
