#include "core/YieldingThreadGroup.h"

#include "core/LiveThreadPriority.h"

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace kalmo {

namespace {
std::atomic<YieldingThreadGroup::Policy> chosenPolicy{YieldingThreadGroup::Policy::adaptive};
std::atomic<int> chosenNice{YieldingThreadGroup::fallbackNice};
std::atomic<double> chosenHold{YieldingThreadGroup::foregroundHoldSeconds};

std::int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
// Groups whose threads start their own threads take turns, so that each finds its own.
std::mutex startingThreads;

std::vector<pid_t> threadsOfProcess() {
    std::vector<pid_t> tids;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return tids;
    while (const dirent* entry = ::readdir(dir)) {
        const int tid = std::atoi(entry->d_name);
        if (tid > 0) tids.push_back(static_cast<pid_t>(tid));
    }
    ::closedir(dir);
    std::sort(tids.begin(), tids.end());
    return tids;
}

std::string threadName(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/comm", static_cast<int>(tid));
    std::FILE* file = std::fopen(path, "r");
    if (!file) return {};
    char name[32] = {};
    const bool read = std::fgets(name, sizeof name, file) != nullptr;
    std::fclose(file);
    if (!read) return {};
    std::string text(name);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

bool setSchedulingPolicy(pid_t tid, int policy) {
    sched_param param{};
    return ::sched_setscheduler(tid, policy, &param) == 0;
}

// A member's policy, with the long slice that lets the live threads run first when they
// wake beside it.
bool setMemberPolicy(pid_t tid, int policy) { return LiveThreadPriority::setBackgroundPolicy(tid, policy); }
} // namespace

YieldingThreadGroup::YieldingThreadGroup()
    : policy_(chosenPolicy.load() == Policy::adaptive && !canLeaveBackground() ? Policy::fixedNice : chosenPolicy.load()),
      nice_(chosenPolicy.load() == Policy::adaptive ? fallbackNice : chosenNice.load()),
      holdNanoseconds_(static_cast<std::int64_t>(chosenHold.load() * 1e9)) {
    if (policy_ == Policy::fixedNice) mode_ = Mode::foreground;
}

pid_t YieldingThreadGroup::currentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

bool YieldingThreadGroup::canLeaveBackground() {
    static const bool can = [] {
        bool allowed = false;
        // A thread of its own, so that no thread of the program is left in the background.
        std::thread probe([&allowed] {
            if (!setSchedulingPolicy(0, SCHED_IDLE)) return;
            allowed = setSchedulingPolicy(0, SCHED_OTHER);
        });
        probe.join();
        return allowed;
    }();
    return can;
}

void YieldingThreadGroup::setPolicy(Policy policy, int nice) {
    chosenPolicy = policy;
    chosenNice = std::clamp(nice, 0, 19);
}

YieldingThreadGroup::Policy YieldingThreadGroup::policy() { return chosenPolicy.load(); }

void YieldingThreadGroup::setForegroundHoldForTesting(double seconds) { chosenHold = std::max(0.0, seconds); }

void YieldingThreadGroup::add(pid_t tid) {
    const std::size_t n = count_.load(std::memory_order_relaxed);
    if (n >= maxMembers) return;
    members_[n].store(tid, std::memory_order_relaxed);
    count_.store(n + 1, std::memory_order_release);
}

std::vector<pid_t> YieldingThreadGroup::members() const {
    const std::size_t n = count_.load(std::memory_order_acquire);
    std::vector<pid_t> tids;
    tids.reserve(n);
    for (std::size_t i = 0; i < n; ++i) tids.push_back(members_[i].load(std::memory_order_relaxed));
    return tids;
}

void YieldingThreadGroup::applyTo(pid_t tid, Mode mode) const {
    switch (policy_) {
    case Policy::fixedNice:
        setMemberPolicy(tid, SCHED_OTHER);
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice_);
        return;
    case Policy::spareCores: {
        setMemberPolicy(tid, SCHED_OTHER);
        cpu_set_t cores;
        CPU_ZERO(&cores);
        const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
        for (long core = count > sparedCores ? sparedCores : 0; core < count && core < CPU_SETSIZE; ++core)
            CPU_SET(static_cast<int>(core), &cores);
        ::sched_setaffinity(tid, sizeof cores, &cores);
        return;
    }
    case Policy::alwaysBackground:
        // Where the idle policy is refused, the lowest nice value is the nearest there is.
        if (!setMemberPolicy(tid, SCHED_IDLE)) ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 19);
        return;
    case Policy::adaptive:
        setMemberPolicy(tid, mode == Mode::background ? SCHED_IDLE : SCHED_OTHER);
        return;
    }
}

void YieldingThreadGroup::apply(Mode mode) const {
    for (const pid_t tid : members()) applyTo(tid, mode);
}

void YieldingThreadGroup::settle(pid_t tid) const {
    for (;;) {
        const Mode want = mode();
        if (tid != 0)
            applyTo(tid, want);
        else
            apply(want);
        if (mode() == want) return;
    }
}

void YieldingThreadGroup::joinCurrentThread() {
    const pid_t self = currentThreadId();
    add(self);
    settle(self);
}

void YieldingThreadGroup::joinThreadsStartedBy(const std::function<void()>& start) {
    std::lock_guard turn(startingThreads);
    const std::vector<pid_t> before = threadsOfProcess();
    start();
    const std::string name = threadName(currentThreadId());
    for (const pid_t tid : threadsOfProcess()) {
        if (std::binary_search(before.begin(), before.end(), tid) || threadName(tid) != name) continue;
        add(tid);
        settle(tid);
    }
}

void YieldingThreadGroup::setFallingBehind(bool behind, bool hold) {
    if (policy_ != Policy::adaptive) return;
    const std::int64_t now = steadyNanoseconds();
    if (behind && hold)
        behindAt_.store(now, std::memory_order_release);
    else if (!behind && now - behindAt_.load(std::memory_order_acquire) < holdNanoseconds_)
        return;
    const Mode want = behind ? Mode::foreground : Mode::background;
    if (mode_.exchange(want, std::memory_order_acq_rel) == want) return;
    settle(0);
}

} // namespace kalmo
