#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace kalmo {

// The thread of a network receiver: it runs one capture turn after another until a
// stop is asked for. A turn that fails, or that ends without a frame sooner than the
// back-off, is followed by a pause of `backoff` (cut short by a stop), so a source that
// fails at once never makes the loop spin.
class CaptureLoop {
public:
    enum class Turn {
        delivered,  // a frame arrived (whether or not it could be used)
        idle,       // no frame within the capture's wait
        failed,     // the capture call reported an error
    };

    static constexpr std::chrono::milliseconds backoff{10};
    static constexpr std::chrono::milliseconds defaultStopLimit{2000};

    // `turn` runs on the loop's thread; `wake` is called from stop() on the stopping
    // thread to end a capture that is waiting. Both are kept by the thread for as long
    // as it runs, so they must hold what they use.
    CaptureLoop(std::string threadName, std::function<Turn()> turn, std::function<void()> wake);
    // Stops with the default limit (from the loop's own turn: asks it to end and lets it).
    ~CaptureLoop();
    CaptureLoop(const CaptureLoop&) = delete;
    CaptureLoop& operator=(const CaptureLoop&) = delete;

    // Starts the thread (once).
    void start();
    // Asks the loop to end after its current turn; returns at once.
    void requestStop();
    // Asks the loop to end, wakes its capture and waits up to `limit` for the thread to
    // end. True when it ended (and was joined); false when it is still running (for
    // example inside a slow callback): it is then left to end by itself and frees what
    // it holds when it does.
    bool stop(std::chrono::milliseconds limit = defaultStopLimit);

    bool stopRequested() const;
    bool isRunning() const;
    // Turns taken so far.
    std::uint64_t turnCount() const;
    const std::string& threadName() const { return threadName_; }

    struct Control;

private:
    bool isOwnThread() const;

    std::string threadName_;
    std::function<Turn()> turn_;
    std::function<void()> wake_;
    std::shared_ptr<Control> control_;
    std::thread thread_;
};

} // namespace kalmo
