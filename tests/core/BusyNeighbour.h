#pragma once

#include <csignal>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kalmo::test {

// Another program that wants a whole processor: a child process spinning at normal
// priority, on the one processor the calling thread (and every thread it starts from
// now on) is kept to while this lives.
class BusyNeighbour {
public:
    BusyNeighbour() {
        sched_getaffinity(0, sizeof before_, &before_);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
        const pid_t parent = getpid();
        child_ = fork();
        if (child_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(0);
            volatile unsigned long spin = 0;
            for (;;) spin = spin + 1;
        }
    }
    ~BusyNeighbour() {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        sched_setaffinity(0, sizeof before_, &before_);
    }
    BusyNeighbour(const BusyNeighbour&) = delete;
    BusyNeighbour& operator=(const BusyNeighbour&) = delete;

    bool running() const { return pinned_ && child_ > 0; }

private:
    cpu_set_t before_{};
    bool pinned_ = false;
    pid_t child_ = -1;
};

} // namespace kalmo::test
