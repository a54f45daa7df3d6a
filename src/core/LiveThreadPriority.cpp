/*
 * Reads a thread's scheduling attributes, changes them and writes them back through raw system
 * calls, so that the nice value survives a change of slice or policy. Raising tries the
 * round-robin policy first when a process-wide flag permits it, then falls back to a short slice;
 * lowering falls back to the plain policy call. Failures come back as return values.
 */
#include "core/LiveThreadPriority.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace kalmo {

namespace {
// The kernel's extended scheduling attributes (its second published layout, 56 bytes);
// the C library offers no wrapper for the calls that take them.
struct sched_attr {
    std::uint32_t size;
    std::uint32_t sched_policy;
    std::uint64_t sched_flags;
    std::int32_t sched_nice;
    std::uint32_t sched_priority;
    std::uint64_t sched_runtime;
    std::uint64_t sched_deadline;
    std::uint64_t sched_period;
    std::uint32_t sched_util_min;
    std::uint32_t sched_util_max;
};
// The kernel tells layouts apart by their size, so a changed field or stray padding must stop the
// build.
static_assert(sizeof(sched_attr) == 56);
constexpr std::uint64_t resetOnFork = 0x01;

// Relaxed access is enough: the flag guards no other data. Threads raised before it changes keep
// what they got.
std::atomic<bool> realTimeAllowed{false};

// Zeroed first, so that fields an older kernel does not fill in read as 0.
bool readAttributes(pid_t tid, sched_attr& attributes) {
    std::memset(&attributes, 0, sizeof attributes);
    return ::syscall(SYS_sched_getattr, tid, &attributes, static_cast<unsigned>(sizeof attributes), 0U) == 0;
}

bool writeAttributes(pid_t tid, sched_attr& attributes, int policy, std::uint64_t slice) {
    attributes.size = sizeof attributes;
    attributes.sched_policy = static_cast<std::uint32_t>(policy);
    attributes.sched_priority = 0;
    attributes.sched_runtime = slice;
    attributes.sched_deadline = 0;
    attributes.sched_period = 0;
    // The nice value read stays; no clamps.
    attributes.sched_flags = 0;
    return ::syscall(SYS_sched_setattr, tid, &attributes, 0U) == 0;
}
} // namespace

void LiveThreadPriority::allowRealTime(bool allowed) { realTimeAllowed.store(allowed, std::memory_order_relaxed); }

LiveThreadPriority::Way LiveThreadPriority::raise(pid_t tid) {
    sched_attr attributes;
    if (!readAttributes(tid, attributes)) return Way::none;
    const int policy = static_cast<int>(attributes.sched_policy);
    // A thread already made round-robin by an earlier call also ends here, so Way::none does not
    // prove that it is an ordinary one.
    if (policy != SCHED_OTHER && policy != SCHED_BATCH) return Way::none;
    if (realTimeAllowed.load(std::memory_order_relaxed)) {
        // Changed in a copy: when the system refuses, the attributes as read are still there for
        // the short slice below.
        sched_attr realTime = attributes;
        realTime.size = sizeof realTime;
        realTime.sched_policy = SCHED_RR;
        realTime.sched_priority = realTimePriority;
        realTime.sched_nice = 0;
        realTime.sched_runtime = 0;
        // The threads it starts (an encoder's, a library's) are ordinary ones.
        realTime.sched_flags = resetOnFork;
        if (::syscall(SYS_sched_setattr, tid, &realTime, 0U) == 0) return Way::realTime;
    }
    return writeAttributes(tid, attributes, policy, sliceNanoseconds) ? Way::shortSlice : Way::none;
}

bool LiveThreadPriority::setBackgroundPolicy(pid_t tid, int policy) {
    sched_attr attributes;
    if (readAttributes(tid, attributes) && writeAttributes(tid, attributes, policy, backgroundSliceNanoseconds))
        return true;
    // Where the extended call is refused, the policy alone.
    sched_param param{};
    // The fair policies accept only priority 0 here, which the empty braces give.
    return ::sched_setscheduler(tid, policy, &param) == 0;
}

std::uint64_t LiveThreadPriority::slice(pid_t tid) {
    sched_attr attributes;
    if (!readAttributes(tid, attributes)) return 0;
    return attributes.sched_runtime;
}

} // namespace kalmo
