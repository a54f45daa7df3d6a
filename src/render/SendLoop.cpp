#include "render/SendLoop.h"

#include "core/LiveThreadPriority.h"
#include "core/Log.h"
#include "core/SerialQueue.h"

#include <algorithm>
#include <vector>

namespace kalmo {

SendLoop::SendLoop(Kind kind, std::shared_ptr<NetworkVideoSender> sender, std::string label,
                   SendLoopClock& clock)
    : kind_(kind), sender_(std::move(sender)), label_(std::move(label)), clock_(clock) {
    thread_ = std::thread([this] {
        setCurrentThreadName(threadLabel(kind_));
        LiveThreadPriority::raise();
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

void SendLoop::composing(std::uint64_t picture, double ago) {
    std::lock_guard lock(lock_);
    if (picture > clearedThrough_) nothingToShow_ = false;
    // Pictures that never came are forgotten rather than kept for ever.
    if (composing_.size() >= 64) composing_.pop_front();
    composing_.emplace_back(picture, clock_.now() - std::max(0.0, ago));
}

void SendLoop::submit(FramePtr frame, FrameRate rate, std::uint64_t picture) {
    {
        std::lock_guard lock(lock_);
        if (frame) {
            if (picture == 0 || picture > clearedThrough_) nothingToShow_ = false;
            latestFrame_ = std::move(frame);
            latestFrameRate_ = rate;
            latestPicture_ = picture;
            ++latestGeneration_;
        } else {
            while (!composing_.empty() && composing_.front().first <= picture) composing_.pop_front();
        }
    }
    cv_.notify_all();
}

void SendLoop::nothingToShow(std::uint64_t lastPicture) {
    std::lock_guard lock(lock_);
    clearedThrough_ = std::max(clearedThrough_, lastPicture);
    nothingToShow_ = true;
}

void SendLoop::submitAudio(AudioBufferPtr audio, double heardAgo) {
    if (!audio) return;
    {
        std::lock_guard lock(lock_);
        if (!isRunning_) return;
        heldAudioSeconds_ += audio->duration();
        audio_.push_back({std::move(audio), clock_.now() - std::clamp(heardAgo, 0.0, audioHoldLimit)});
        while (audio_.size() > 1 && heldAudioSeconds_ > maxHeldAudioSeconds) {
            if (droppedAudio_++ == 0)
                qCWarning(logCategory("NDITiming")).noquote()
                    << QStringLiteral("sendloop %1: the sender is stuck; its oldest sound is let go")
                           .arg(QString::fromStdString(label_));
            heldAudioSeconds_ -= audio_.front().audio->duration();
            audio_.pop_front();
        }
    }
    cv_.notify_all();
}

std::uint64_t SendLoop::droppedAudioCount() const {
    std::lock_guard lock(lock_);
    return droppedAudio_;
}

double SendLoop::pictureDelay() const {
    std::lock_guard lock(lock_);
    return pictureDelay_;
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

std::uint64_t SendLoop::resentCount() const {
    std::lock_guard lock(lock_);
    return resent_;
}

std::size_t SendLoop::heldAudioCount() const {
    std::lock_guard lock(lock_);
    return audio_.size();
}

double SendLoop::audioDueAt() const { return audio_.front().heard + pictureDelay_ + beatDelay_; }

bool SendLoop::audioDue() const { return !audio_.empty() && clock_.now() >= audioDueAt(); }

void SendLoop::pictureSent(std::uint64_t picture, double now, double period) {
    while (!composing_.empty() && composing_.front().first < picture) composing_.pop_front();
    if (composing_.empty() || composing_.front().first != picture) return;
    const double took =
        std::clamp(now - composing_.front().second, 0.0, std::min(pictureDelay_ + period, audioHoldLimit));
    composing_.pop_front();
    pictureDelay_ += pictureDelaySmoothing * (took - pictureDelay_);
    // Reached slowly (within a few seconds), so that the sound, which already follows the
    // pictures' delay, never waits noticeably longer at once.
    beatDelay_ += beatDelaySmoothing * (soundDelayBehindBeat(period) - beatDelay_);
}

bool SendLoop::waitSendingAudio(double deadline, const std::function<bool()>& ready) {
    for (;;) {
        std::vector<AudioBufferPtr> due;
        {
            std::unique_lock lock(lock_);
            for (;;) {
                if (!isRunning_) return false;
                for (; audioDue(); audio_.pop_front()) {
                    heldAudioSeconds_ -= audio_.front().audio->duration();
                    due.push_back(std::move(audio_.front().audio));
                }
                if (!due.empty()) break;
                if ((ready && ready()) || clock_.now() >= deadline) return true;
                const double wakeAt = audio_.empty() ? deadline : std::min(deadline, audioDueAt());
                // A first block handed over meanwhile may fall due before `wakeAt`.
                const bool holding = !audio_.empty();
                clock_.waitUntil(wakeAt, lock, cv_, [&] {
                    return !isRunning_ || audioDue() || (!holding && !audio_.empty()) || (ready && ready());
                });
            }
        }
        // Sent outside the lock: a send can take a while, and submitting must not wait.
        for (const AudioBufferPtr& block : due) sender_->sendAudio(block, clock_.wallClock100ns());
    }
}

SendLoop::Snapshot SendLoop::snapshot() const {
    std::lock_guard lock(lock_);
    return {latestFrame_, latestFrameRate_, isRunning_, latestGeneration_, latestPicture_};
}

void SendLoop::run() {
    std::uint64_t lastSentGeneration = 0;  // generations start at 1
    long resendCount = 0;
    double deadline = 0.0;  // end of the period of the previous send
    // The latest re-send and the latest move of the beat (clock times).
    double lastResendAt = -1e9;
    double lastBeatMoveAt = -1e9;
    bool beatMoved = false;
    for (;;) {
        const Snapshot snap = snapshot();
        if (!snap.running) return;
        if (!snap.frame) {
            if (!waitSendingAudio(clock_.now() + firstFramePoll, [this] { return latestFrame_ != nullptr; })) return;
            continue;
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
        const double sentAt = clock_.now();
        const double period = 1.0 / framesPerSecond(snap.rate);
        // Periods follow one another on absolute deadlines, so the time it takes to wake
        // up does not add to every period and the rate holds; a send that starts more
        // than a period late takes up the beat from its own start.
        deadline = (deadline > 0.0 && start <= deadline + period) ? deadline + period : start + period;
        // Pictures that come on the beat, a little before or after it by turns, are sent
        // twice and left out by turns: one misses its send and the next overtakes it. A
        // picture left out just after a re-send says so, and the beat moves half a period,
        // between the arrivals (at most once a second, so uneven rendering cannot keep it
        // moving).
        const bool isNew = snap.generation != lastSentGeneration;
        if (!isNew) lastResendAt = start;
        const bool leftOut = isNew && lastSentGeneration > 0 && snap.generation > lastSentGeneration + 1;
        if (leftOut && start - lastResendAt <= 2 * period && start - lastBeatMoveAt >= beatMoveInterval) {
            deadline += period / 2;
            lastBeatMoveAt = start;
            if (!beatMoved)
                qCInfo(logCategory("NDITiming")).noquote()
                    << QString::asprintf("sendloop %s: pictures arrive on the beat; it moves half a period",
                                         label_.c_str());
            beatMoved = true;
        }
        {
            std::lock_guard lock(lock_);
            ++sent_;
            // Looked at now, not at the snapshot: once the owner has said there is
            // nothing to show, no later re-send counts.
            if (isNew)
                pictureSent(snap.picture, sentAt, period);
            else if (!nothingToShow_)
                ++resent_;
        }
        lastSentGeneration = snap.generation;
        // A send longer than a period is followed at once by the next.
        if (!waitSendingAudio(deadline, nullptr)) return;
    }
}

} // namespace kalmo
