#include "render/SendLoop.h"

#include "core/Log.h"
#include "core/SerialQueue.h"

namespace kalmo {

SendLoop::SendLoop(Kind kind, std::shared_ptr<NetworkVideoSender> sender, std::string label,
                   SendLoopClock& clock)
    : kind_(kind), sender_(std::move(sender)), label_(std::move(label)), clock_(clock) {
    thread_ = std::thread([this] {
        setCurrentThreadName(threadLabel(kind_));
        run();
    });
}

SendLoop::~SendLoop() {
    stop();
    join();
}

const char* SendLoop::threadLabel(Kind kind) {
    return kind == Kind::ndi ? "com.mervaloft.kalmo.ndi.sendloop" : "com.mervaloft.kalmo.omt.sendloop";
}

void SendLoop::submit(FramePtr frame, FrameRate rate) {
    {
        std::lock_guard lock(lock_);
        latestFrame_ = std::move(frame);
        latestFrameRate_ = rate;
        ++latestGeneration_;
    }
    cv_.notify_all();
}

void SendLoop::stop() {
    {
        std::lock_guard lock(lock_);
        isRunning_ = false;
    }
    cv_.notify_all();
}

void SendLoop::join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool SendLoop::isRunning() const {
    std::lock_guard lock(lock_);
    return isRunning_;
}

std::uint64_t SendLoop::sentCount() const {
    std::lock_guard lock(lock_);
    return sent_;
}

SendLoop::Snapshot SendLoop::snapshot() const {
    std::lock_guard lock(lock_);
    return {latestFrame_, latestFrameRate_, isRunning_, latestGeneration_};
}

void SendLoop::run() {
    Snapshot snap = snapshot();
    if (!snap.running) return;
    std::uint64_t lastSentGeneration = 0;  // generations start at 1
    long resendCount = 0;
    double deadline = 0.0;  // end of the period of the previous send
    for (;;) {
        while (!snap.frame) {
            {
                std::unique_lock lock(lock_);
                clock_.waitUntil(clock_.now() + firstFramePoll, lock, cv_,
                                 [this] { return !isRunning_ || latestFrame_ != nullptr; });
            }
            snap = snapshot();
            if (!snap.running) return;
        }
        if (snap.generation == lastSentGeneration) {
            ++resendCount;
        } else {
            if (resendCount >= 1) {
                qCInfo(logCategory("NDITiming")).noquote()
                    << QString::asprintf(kind_ == Kind::ndi
                                             ? "sendloop %s: resent same frame %ldx before a new one arrived"
                                             : "omt sendloop %s: resent same frame %ldx before a new one arrived",
                                         label_.c_str(), resendCount);
            }
            resendCount = 0;
        }
        const double start = clock_.now();
        const std::int64_t timestamp = clock_.wallClock100ns();
        sender_->sendVideo(*snap.frame, snap.rate, timestamp);
        const double period = 1.0 / framesPerSecond(snap.rate);
        // Periods follow one another on absolute deadlines, so the time it takes to wake
        // up does not add to every period and the rate holds; a send that starts more
        // than a period late takes up the beat from its own start.
        deadline = (deadline > 0.0 && start <= deadline + period) ? deadline + period : start + period;
        {
            std::unique_lock lock(lock_);
            ++sent_;
            // A send longer than a period is followed at once by the next.
            clock_.waitUntil(deadline, lock, cv_, [this] { return !isRunning_; });
        }
        lastSentGeneration = snap.generation;
        snap = snapshot();
        if (!snap.running) return;
    }
}

} // namespace kalmo
