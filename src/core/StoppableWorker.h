#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

namespace kalmo {

// Work on a thread of its own that a quit asks to stop and waits for only so long: work
// that reads storage which stops answering (a network drive, a FUSE file system) is held
// inside a read that no stop can cut short, and a quit must not wait for it for ever.
// stop() asks the work to end (through its stop token) and waits up to its limit; work
// still running then is left to end by itself, and may run on through the process's
// exit. The work must therefore keep, by value or shared ownership, everything it uses,
// and touch nothing its owner frees or the exit puts away.
class StoppableWorker {
public:
    static constexpr std::chrono::milliseconds defaultStopLimit{2000};

    // Starts `work` on a thread named `threadName` (the kernel keeps its first 15
    // bytes). `what` names the work in the log line of a stop that left it; the line
    // goes to the category `logCategoryName` (core/Log.h: a name kept for the process).
    StoppableWorker(std::string threadName, const char* logCategoryName, QString what,
                    std::function<void(std::stop_token)> work);
    // Stops with the default limit, unless a stop() ended or left the work already.
    ~StoppableWorker();
    StoppableWorker(const StoppableWorker&) = delete;
    StoppableWorker& operator=(const StoppableWorker&) = delete;

    // Asks the work to end; returns at once.
    void requestStop();
    // Asks the work to end and waits up to `limit` for it. True when it has ended;
    // false when it is still running (inside a call that does not return): it is then
    // left to end by itself, and said so in the log.
    bool stop(std::chrono::milliseconds limit = defaultStopLimit);

    struct Control;

private:
    const char* logCategoryName_;
    QString what_;
    std::shared_ptr<Control> control_;
    std::thread thread_;
};

} // namespace kalmo
