#pragma once

#include "core/StoppableWorker.h"
#include "project/ProjectLeftovers.h"

#include <chrono>

namespace kalmo {

// The sweep of what earlier runs left (ProjectLeftovers::sweep()) on a thread of its
// own, started when made and owned by whoever made it, so that a quit can stop it:
// stop() asks it to end before its next file and waits for its thread, never longer
// than its limit. A sweep held beyond that (a read of storage that does not answer) is
// left to end by itself, and may run on through the process's exit: it works on a copy
// of its own of what it needs and uses nothing that the exit puts away.
class LeftoverSweep {
public:
    static constexpr std::chrono::milliseconds defaultStopLimit = StoppableWorker::defaultStopLimit;

    explicit LeftoverSweep(ProjectLeftovers leftovers);
    // Stops with the default limit, unless a stop() left the sweep already.
    ~LeftoverSweep() = default;
    LeftoverSweep(const LeftoverSweep&) = delete;
    LeftoverSweep& operator=(const LeftoverSweep&) = delete;

    // Asks the sweep to end before its next file; returns at once.
    void requestStop() { worker_.requestStop(); }
    // Asks the sweep to end and waits up to `limit` for it. True when it has ended;
    // false when it is still running (inside a read that does not answer): it is then
    // left to end by itself.
    bool stop(std::chrono::milliseconds limit = defaultStopLimit) { return worker_.stop(limit); }

private:
    StoppableWorker worker_;
};

} // namespace kalmo
