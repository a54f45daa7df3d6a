#pragma once

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

// CPU time the whole process has used, every thread counted, in seconds.
inline double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The machine's load average over the last minute (runnable threads); -1 when unknown.
inline double loadAverage() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

struct ThreadCpu {
    std::string name;  // as the kernel keeps it: the first 15 bytes
    double seconds = 0;
};

// CPU time (user and system) each live thread of the process has used so far, by
// thread id, at the kernel's tick (10 ms).
inline std::map<int, ThreadCpu> threadCpuSeconds() {
    std::map<int, ThreadCpu> threads;
    const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream file(entry.path() / "stat");
        std::string line;
        if (!std::getline(file, line)) continue;
        // "tid (name) state ppid ...": the name may hold spaces and parentheses.
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 > line.size()) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        unsigned long long user = 0, system = 0;
        // Fields 3 (state) to 15 (system time); 14 is the user time.
        for (int n = 3; n <= 15 && rest >> field; ++n) {
            if (n == 14) user = std::stoull(field);
            if (n == 15) system = std::stoull(field);
        }
        threads[std::atoi(entry.path().filename().c_str())] = {line.substr(open + 1, close - open - 1),
                                                                static_cast<double>(user + system) / ticksPerSecond};
    }
    return threads;
}
