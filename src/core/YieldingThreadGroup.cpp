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
#include <optional>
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
// How many times a group has started threads: each start's mark is its own.
std::atomic<unsigned> starts{0};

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

// Names a thread of this process (the kernel keeps 15 characters).
void setThreadName(pid_t tid, const std::string& name) {
    if (name.empty()) return;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/comm", static_cast<int>(tid));
    if (std::FILE* file = std::fopen(path, "w")) {
        std::fputs(name.c_str(), file);
        std::fclose(file);
    }
}

// A name that no thread has held before, for the threads started in one call to
// joinThreadsStartedBy. Threads keep such a name only for moments, so a mark comes back
// only after 65,536 later ones.
std::string startMark() {
    char name[16];
    std::snprintf(name, sizeof name, "kalmo.start%04x", starts.fetch_add(1, std::memory_order_relaxed) & 0xffffU);
    return name;
}

// The start time (clock ticks since boot) of the thread of this process that holds
// `tid` now; nothing where none does, or where it is ending.
std::optional<std::uint64_t> threadStart(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
    std::FILE* file = std::fopen(path, "r");
    if (!file) return std::nullopt;
    char line[1024] = {};
    const std::size_t length = std::fread(line, 1, sizeof line - 1, file);
    std::fclose(file);
    // "tid (name) state ...": the name may hold anything; the fields after it count
    // from the third, the state, and the start time is the 22nd.
    const char* close = std::strrchr(line, ')');
    if (length == 0 || !close || close[1] != ' ') return std::nullopt;
    const char* field = close + 2;
    if (*field == 'Z' || *field == 'X' || *field == 'x') return std::nullopt;
    for (int n = 3; n < 22; ++n) {
        field = std::strchr(field, ' ');
        if (!field) return std::nullopt;
        ++field;
    }
    char* end = nullptr;
    const unsigned long long start = std::strtoull(field, &end, 10);
    if (end == field) return std::nullopt;
    return start;
}

constexpr std::uint64_t startBits = 0xffffffffU;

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
    const std::optional<std::uint64_t> start = threadStart(tid);
    if (!start) return;
    const std::size_t n = count_.load(std::memory_order_relaxed);
    if (n >= maxMembers) return;
    members_[n].store((static_cast<std::uint64_t>(static_cast<std::uint32_t>(tid)) << 32) | (*start & startBits),
                      std::memory_order_release);
    count_.store(n + 1, std::memory_order_release);
}

pid_t YieldingThreadGroup::liveMember(std::size_t slot) const {
    std::uint64_t member = members_[slot].load(std::memory_order_acquire);
    if (member == 0) return 0;
    const auto tid = static_cast<pid_t>(member >> 32);
    const std::optional<std::uint64_t> start = threadStart(tid);
    if (start && (*start & startBits) == (member & startBits)) return tid;
    // Forgotten unless the slot was given to a new member meanwhile.
    members_[slot].compare_exchange_strong(member, 0, std::memory_order_acq_rel);
    return 0;
}

std::vector<pid_t> YieldingThreadGroup::members() const {
    const std::size_t n = count_.load(std::memory_order_acquire);
    std::vector<pid_t> tids;
    tids.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if (const pid_t tid = liveMember(i)) tids.push_back(tid);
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
    const pid_t self = currentThreadId();
    const std::string name = threadName(self);
    const std::string mark = startMark();
    setThreadName(self, mark);
    struct NameRestored {
        pid_t self;
        const std::string& name;
        ~NameRestored() { setThreadName(self, name); }
    };
    {
        const NameRestored restored{self, name};
        start();
    }
    for (const pid_t tid : threadsOfProcess()) {
        if (tid == self || threadName(tid) != mark) continue;
        setThreadName(tid, name);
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
