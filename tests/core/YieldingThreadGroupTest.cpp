#include "core/YieldingThreadGroup.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kalmo::test {
namespace {

// A thread that runs until let go.
class HeldThread {
public:
    HeldThread()
        : thread_([this] {
              {
                  std::lock_guard lock(mutex_);
                  tid_ = YieldingThreadGroup::currentThreadId();
              }
              changed_.notify_all();
              std::unique_lock lock(mutex_);
              changed_.wait(lock, [&] { return released_; });
          }) {}
    ~HeldThread() { end(); }
    HeldThread(const HeldThread&) = delete;
    HeldThread& operator=(const HeldThread&) = delete;

    pid_t tid() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return tid_ != 0; });
        return tid_;
    }
    void end() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    pid_t tid_ = 0;
    bool released_ = false;
    std::thread thread_;
};

std::vector<pid_t> sorted(std::vector<pid_t> tids) {
    std::sort(tids.begin(), tids.end());
    return tids;
}

// A thread that ended is no member any more (the system may give its id to another
// thread), while those that run stay. A joined thread can stay listed by the kernel for
// a moment, so its leaving is waited for (at most ten seconds).
TEST(YieldingThreadGroup, AMemberWhoseThreadEndedIsForgotten) {
    YieldingThreadGroup group;
    // On a thread of the test's own, a member: the test's thread keeps its scheduling.
    std::thread member([&group] {
        pthread_setname_np(pthread_self(), "kalmo.tGroup");
        group.setFallingBehind(true, false);
        group.joinCurrentThread();
        const pid_t self = YieldingThreadGroup::currentThreadId();
        std::unique_ptr<HeldThread> ending;
        std::unique_ptr<HeldThread> staying;
        group.joinThreadsStartedBy([&] {
            ending = std::make_unique<HeldThread>();
            staying = std::make_unique<HeldThread>();
        });
        const pid_t endingTid = ending->tid();
        const pid_t stayingTid = staying->tid();
        EXPECT_EQ(sorted(group.members()), sorted({self, endingTid, stayingTid}));
        ending.reset();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (group.members().size() > 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(sorted(group.members()), sorted({self, stayingTid}));
    });
    member.join();
}

} // namespace
} // namespace kalmo::test
