/*
 * Calls a function over and over on a thread that may outlive the object. The flags, the condition
 * variable and the turn count live in a shared Control, which the thread holds together with its
 * own copies of the function and the name, so it can be detached without touching the object
 * again. stop sets the flag, calls wake_ and waits for finished, then joins or detaches. The mutex
 * guards the flags and threadId; turns is atomic.
 */
#include "platform/CaptureLoop.h"

#include "core/LiveThreadPriority.h"
#include "core/Log.h"
#include "core/SerialQueue.h"

#include <condition_variable>
#include <mutex>

namespace kalmo {

struct CaptureLoop::Control {
    std::mutex mutex;
    std::condition_variable cv;
    bool stop = false;
    bool running = false;
    bool finished = false;
    std::thread::id threadId;  // the loop's own thread, once it runs
    std::atomic<std::uint64_t> turns{0};
};

CaptureLoop::CaptureLoop(std::string threadName, std::function<Turn()> turn, std::function<void()> wake)
    : threadName_(std::move(threadName)),
      turn_(std::move(turn)),
      wake_(std::move(wake)),
      control_(std::make_shared<Control>()) {}

CaptureLoop::~CaptureLoop() {
    if (isOwnThread()) {
        // Destroyed from its own turn: the thread ends when the turn returns and keeps
        // what it uses until then.
        requestStop();
        // A thread cannot join itself, and destroying a joinable std::thread terminates the
        // program, so detaching is what remains.
        if (thread_.joinable()) thread_.detach();
        return;
    }
    stop(defaultStopLimit);
}

bool CaptureLoop::isOwnThread() const {
    std::lock_guard lock(control_->mutex);
    return control_->threadId == std::this_thread::get_id();
}

void CaptureLoop::start() {
    // The new thread first takes the lock, so it runs only once thread_ is set.
    std::lock_guard lock(control_->mutex);
    // One run per object: a stop asked for before the start is final too, and no thread is then
    // created.
    if (thread_.joinable() || control_->finished || control_->stop) return;
    control_->running = true;
    thread_ = std::thread([control = control_, turn = turn_, name = threadName_] {
        setCurrentThreadName(name);
        LiveThreadPriority::raise();
        {
            std::lock_guard lock(control->mutex);
            control->threadId = std::this_thread::get_id();
        }
        for (;;) {
            {
                std::lock_guard lock(control->mutex);
                if (control->stop) break;
            }
            const auto started = std::chrono::steady_clock::now();
            const Turn result = turn();
            control->turns.fetch_add(1);
            if (result == Turn::delivered) continue;
            // With a backoff of 10 ms, an idle turn that took 3 ms is followed by a pause and one
            // that took 12 ms is not. A failed turn is followed by a pause however long it took.
            if (result == Turn::failed || std::chrono::steady_clock::now() - started < backoff) {
                std::unique_lock lock(control->mutex);
                control->cv.wait_for(lock, backoff, [&] { return control->stop; });
            }
        }
        std::lock_guard lock(control->mutex);
        control->running = false;
        // Set after the last turn, so the join in stop() has only the thread's exit left to wait
        // for.
        control->finished = true;
        control->cv.notify_all();
    });
}

void CaptureLoop::requestStop() {
    {
        // Changing the flag under the lock keeps a waiter from testing it, missing the
        // notification and sleeping on.
        std::lock_guard lock(control_->mutex);
        control_->stop = true;
    }
    control_->cv.notify_all();
}

bool CaptureLoop::stop(std::chrono::milliseconds limit) {
    requestStop();
    // Stopped from its own turn: the loop ends when the turn returns.
    if (isOwnThread()) return true;
    if (!thread_.joinable()) return true;
    // Called after the flag is set, so a capture that returns because of it meets the stop before
    // another turn begins.
    if (wake_) wake_();
    bool ended;
    {
        std::unique_lock lock(control_->mutex);
        ended = control_->cv.wait_for(lock, limit, [&] { return control_->finished; });
    }
    if (ended) {
        thread_.join();
        return true;
    }
    qCWarning(logCategory("NetworkReceiver"))
        << "capture thread" << threadName_.c_str() << "did not stop within" << limit.count()
        << "ms; it ends by itself";
    thread_.detach();
    return false;
}

bool CaptureLoop::stopRequested() const {
    std::lock_guard lock(control_->mutex);
    return control_->stop;
}

bool CaptureLoop::isRunning() const {
    std::lock_guard lock(control_->mutex);
    return control_->running;
}

std::uint64_t CaptureLoop::turnCount() const { return control_->turns.load(); }

} // namespace kalmo
