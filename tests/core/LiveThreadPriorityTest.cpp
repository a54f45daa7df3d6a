#include "core/LiveThreadPriority.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace kalmo::test {
namespace {

pid_t currentThread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// On a thread of its own, so that the test's thread keeps its scheduling.
template <typename F>
void onThreadOfItsOwn(F body) {
    std::thread thread(body);
    thread.join();
}

struct RealTimeAllowed {
    explicit RealTimeAllowed(bool allowed) { LiveThreadPriority::allowRealTime(allowed); }
    ~RealTimeAllowed() { LiveThreadPriority::allowRealTime(false); }
};

// Without leave for the real-time policy, a live thread asks for the short slice and
// keeps its policy and nice value, and the threads it starts inherit the slice; a thread
// in the background is left as it is; another thread is raised by its id.
TEST(LiveThreadPriority, WithoutTheRealTimePolicyALiveThreadTakesTheShortSlice) {
    const RealTimeAllowed allowed(false);
    onThreadOfItsOwn([] {
        ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(currentThread()), 3), 0);
        if (LiveThreadPriority::raise() != LiveThreadPriority::Way::shortSlice)
            GTEST_SKIP() << "this kernel takes no per-thread slice";
        EXPECT_EQ(LiveThreadPriority::slice(), LiveThreadPriority::sliceNanoseconds);
        EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
        EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(currentThread())), 3);
        onThreadOfItsOwn([] { EXPECT_EQ(LiveThreadPriority::slice(), LiveThreadPriority::sliceNanoseconds); });
    });
    onThreadOfItsOwn([] {
        sched_param param{};
        ASSERT_EQ(sched_setscheduler(0, SCHED_IDLE, &param), 0);
        EXPECT_EQ(LiveThreadPriority::raise(), LiveThreadPriority::Way::none);
        EXPECT_EQ(sched_getscheduler(0), SCHED_IDLE);
    });
    std::atomic<pid_t> other{0};
    std::atomic<bool> done{false};
    std::thread thread([&] {
        other = currentThread();
        while (!done) std::this_thread::yield();
    });
    while (!other) std::this_thread::yield();
    const LiveThreadPriority::Way way = LiveThreadPriority::raise(other);
    const std::uint64_t slice = LiveThreadPriority::slice(other);
    done = true;
    thread.join();
    if (way == LiveThreadPriority::Way::shortSlice) {
        EXPECT_EQ(slice, LiveThreadPriority::sliceNanoseconds);
    }
}

// With leave, where the system grants it, a live thread runs in the real-time policy at
// the low priority, and the threads it starts are ordinary ones.
TEST(LiveThreadPriority, WithLeaveALiveThreadTakesTheRealTimePolicyAndItsThreadsDoNot) {
    const RealTimeAllowed allowed(true);
    onThreadOfItsOwn([] {
        const LiveThreadPriority::Way way = LiveThreadPriority::raise();
        if (way != LiveThreadPriority::Way::realTime) GTEST_SKIP() << "the system grants no real-time policy here";
        EXPECT_EQ(sched_getscheduler(0) & ~SCHED_RESET_ON_FORK, SCHED_RR);
        sched_param param{};
        ASSERT_EQ(sched_getparam(0, &param), 0);
        EXPECT_EQ(param.sched_priority, LiveThreadPriority::realTimePriority);
        onThreadOfItsOwn([] { EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER); });
    });
}

} // namespace
} // namespace kalmo::test
