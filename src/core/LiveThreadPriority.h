#pragma once

#include <sys/types.h>

#include <cstdint>

namespace kalmo {

// The threads that carry what goes out now (the outputs' renders and sends, the picture
// queues, the players, the network inputs, the stream, the main thread's clock) do a
// little work every period and must get a processor the moment they wake, ahead of the
// files' encoders and of other programs' long runs, without taking more than their
// share. The kernel's fair scheduler runs first the waking thread whose requested slice
// ends soonest: a live thread asks for a short one, a file's writer and its encoder for
// a long one. That asks for no privilege and changes no thread's share of the machine,
// only who runs first. On a kernel without per-thread slices nothing changes.
//
// A thread inherits its starter's slice: the program raises its main thread first, so
// every thread it starts is live unless it lowers itself (the files' writers do).
//
// Where the program allows it (`allowRealTime`, at its start) and the system grants it
// (the privilege, or a real-time limit), the live threads themselves run in the
// real-time round-robin policy at a low priority instead: ahead of every ordinary
// thread of any program, which beside programs that want every processor is what keeps
// the outputs' periods. The threads they start do not inherit it. The kernel keeps a
// twentieth of each second for ordinary threads whatever real-time threads want.
class LiveThreadPriority {
public:
    enum class Way { realTime, shortSlice, none };
    // Low: above every ordinary thread, below the sound servers' and the system's own.
    static constexpr int realTimePriority = 5;
    // A live thread's slice: shorter than a render's usual run, well above the kernel's
    // floor (0.1 ms).
    static constexpr std::uint64_t sliceNanoseconds = 1'000'000;
    // A writer's and its encoder's: a few default slices, so that a live thread that
    // wakes beside them runs first.
    static constexpr std::uint64_t backgroundSliceNanoseconds = 10'000'000;

    // The program's live threads may ask for the real-time policy from now on.
    static void allowRealTime(bool allowed = true);
    // Raises `tid` (0: the calling thread): the real-time policy where allowed and
    // granted, else the live slice keeping its policy and nice value. A thread in the
    // idle or a real-time policy is left alone.
    static Way raise(pid_t tid = 0);
    // Sets `tid`'s fair policy (SCHED_OTHER, SCHED_BATCH or SCHED_IDLE) with the
    // background slice, keeping its nice value.
    static bool setBackgroundPolicy(pid_t tid, int policy);
    // The slice `tid` holds now (nanoseconds), or 0 where the system does not say.
    static std::uint64_t slice(pid_t tid = 0);
};

} // namespace kalmo
