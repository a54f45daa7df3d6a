#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kalmo {

// The threads of one file's writer: the writer itself and the threads its encoder
// starts. They give way to the live paths of the same program (outputs, monitors, the
// stream) but hold a fair share of the machine against other programs:
// - while the writer keeps up they run in the background (the kernel's idle policy: a
//   processor only when nothing else wants it, and any thread that wakes takes it at
//   once), so an output's render never waits for an encoder;
// - once the writer falls behind (its queue grows, or a live thread waits for a lock a
//   member holds) they run at the normal policy and share the machine like any other
//   program's threads, and they return to the background once the writer has caught up
//   and has not fallen behind for `foregroundHoldSeconds`: beside programs that want
//   every processor, the background gives the writer nothing at all, so a writer that
//   went back at once would spend a quarter of its queue's time getting nothing and
//   lose pictures whenever its share is only a little above what it needs.
// The way back from the idle policy to the normal one needs the system's leave (a nice
// limit or the privilege); where it is refused, the group never enters the background
// and runs at the normal policy with a raised nice value (`fallbackNice`), which still
// gives the live paths the larger share inside the program.
//
// Every call is free of locks: the thread that changes the mode applies it to every
// member, and checks again afterwards, so that the last change wins.
class YieldingThreadGroup {
public:
    enum class Mode { background, foreground };
    // How the group is scheduled; `adaptive` is the program's. The others are for
    // measuring the alternatives side by side: always in the background; a fixed nice
    // value; the normal policy kept off the first `sparedCores` processors, which are
    // left to the live threads.
    enum class Policy { adaptive, alwaysBackground, fixedNice, spareCores };
    static constexpr int sparedCores = 2;
    static constexpr int fallbackNice = 5;
    static constexpr double foregroundHoldSeconds = 2.0;
    static constexpr std::size_t maxMembers = 256;

    // Scheduled by the policy chosen at the time (`setPolicy`).
    YieldingThreadGroup();
    YieldingThreadGroup(const YieldingThreadGroup&) = delete;
    YieldingThreadGroup& operator=(const YieldingThreadGroup&) = delete;

    // Joins the calling thread, in the group's mode.
    void joinCurrentThread();
    // Runs `start` on the calling thread, a member, and joins every thread started from
    // it meanwhile, and the threads those start: an encoder's threads, started while it
    // opens. Known by their creation: for the length of `start` the calling thread
    // carries a name that no other thread of the process has held, and the kernel gives
    // a new thread its starter's name, so the threads found with that name afterwards
    // are exactly the ones started from here, whatever other threads (another writer,
    // another encoder opening at the same time) start meanwhile. They get the calling
    // thread's name back. A thread that names itself before it is found is not joined.
    void joinThreadsStartedBy(const std::function<void()>& start);

    // The members' threads ended: nothing is applied to their ids any more (the system
    // may give them to new threads).
    void forgetMembers() { count_.store(0, std::memory_order_release); }

    // The writer fell behind (true) or caught up (false). From any thread. Caught up
    // takes the group back to the background only once the hold has passed since it
    // last fell behind; a lift that is no sign of the machine being short (a file being
    // opened or finished) starts no hold (`hold` false).
    void setFallingBehind(bool behind, bool hold = true);
    Mode mode() const { return mode_.load(std::memory_order_acquire); }
    // The members' kernel ids. A member whose thread ended is forgotten here and
    // whenever the mode is applied: its id may already name another thread, of this
    // program or another (told apart by the thread's start time and by the kernel's
    // list of this process's threads).
    std::vector<pid_t> members() const;

    // Whether this process may bring a thread back from the idle policy (probed once).
    static bool canLeaveBackground();
    // For benchmarks: how groups made from now on are scheduled.
    static void setPolicy(Policy policy, int nice = fallbackNice);
    static Policy policy();
    // For tests: the hold of groups made from now on.
    static void setForegroundHoldForTesting(double seconds);
    // The calling thread's kernel id.
    static pid_t currentThreadId();

private:
    void add(pid_t tid);
    // The member in `slot` while its thread lives; else forgets it and gives 0.
    pid_t liveMember(std::size_t slot) const;
    void apply(Mode mode) const;
    void applyTo(pid_t tid, Mode mode) const;
    // Applies the mode to `tid` (every member when 0) until the group's mode holds still.
    void settle(pid_t tid) const;

    const Policy policy_;
    const int nice_;
    const std::int64_t holdNanoseconds_;
    // When the writer last fell behind (steady clock, nanoseconds).
    std::atomic<std::int64_t> behindAt_{0};
    // Each member: its id (high half) and its thread's start time in clock ticks (low
    // half), which tells the thread from a later one given the same id; 0 once forgotten.
    mutable std::array<std::atomic<std::uint64_t>, maxMembers> members_{};
    std::atomic<std::size_t> count_{0};
    std::atomic<Mode> mode_{Mode::background};
};

} // namespace kalmo
