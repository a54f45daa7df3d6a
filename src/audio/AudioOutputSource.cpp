#include "audio/AudioOutputSource.h"

#include <algorithm>

namespace kalmo {

AudioOutputSource::AudioOutputSource(QString deviceId, int queueLimit, Timing timing)
    : deviceId_(std::move(deviceId)),
      queueLimit_(std::max(queueLimit, startFrames)),
      converter_(48000.0, 2),
      steered_(timing == Timing::live ? std::make_unique<DriftSteeredConverter>(48000.0, 2) : nullptr) {}

AudioOutputSource::~AudioOutputSource() = default;

void AudioOutputSource::push(const AudioBufferPtr& block) {
    if (!block || block->frameCount() == 0) return;
    AudioBufferPtr converted;
    std::unique_lock convertLock(convertMutex_);
    converted = converter_.convert(block);
    if (converted && converted->frameCount() > 0 && steered_) {
        if (!steering_ && steerFromNow_.load()) {
            // The steering takes the stream over where it stands.
            auto history = AudioBuffer::make(48000.0, 2, static_cast<int>(lastLeft_.size()));
            if (history && !lastLeft_.empty()) {
                std::copy(lastLeft_.begin(), lastLeft_.end(), history->channel(0));
                std::copy(lastRight_.begin(), lastRight_.end(), history->channel(1));
                steered_->prime(history);
            }
            steering_ = true;
        }
        if (steering_) {
            converted = steered_->convert(converted);
        } else {
            constexpr std::size_t kept = 32;
            const auto keep = [&](std::vector<float>& last, const float* in) {
                last.insert(last.end(), in, in + converted->frameCount());
                if (last.size() > kept) last.erase(last.begin(), last.end() - kept);
            };
            keep(lastLeft_, converted->channel(0));
            keep(lastRight_, converted->channel(1));
        }
    }
    if (!converted || converted->frameCount() == 0) return;
    const int n = converted->frameCount();
    std::lock_guard lock(mutex_);
    left_.insert(left_.end(), converted->channel(0), converted->channel(0) + n);
    right_.insert(right_.end(), converted->channel(1), converted->channel(1) + n);
    const auto excess = static_cast<std::ptrdiff_t>(left_.size()) - queueLimit_;
    if (excess > 0) {
        left_.erase(left_.begin(), left_.begin() + excess);
        right_.erase(right_.begin(), right_.begin() + excess);
    }
    if (waiting_ && static_cast<int>(left_.size()) >= startFrames) {
        waiting_ = false;
        // Play begins (again): the level it settles at is taken afresh.
        aim_.reset();
        levelSum_ = 0;
        levelCount_ = 0;
        playingSince_ = rendered_;
        if (steered_) steered_->restart();
        return;
    }
    if (!steered_ || waiting_) return;
    // The level just after a block came, on the output's clock.
    const double level = static_cast<double>(left_.size());
    if (!aim_) {
        levelSum_ += level;
        ++levelCount_;
        if (rendered_ - playingSince_ < aimFrames) return;
        aim_ = levelSum_ / static_cast<double>(levelCount_);
        steerFromNow_ = true;
    }
    steered_->observe(static_cast<double>(rendered_) / 48000.0, (level - *aim_) / 48000.0);
}

double AudioOutputSource::correction() const {
    std::lock_guard lock(convertMutex_);
    return steered_ ? steered_->correction() : 0.0;
}

void AudioOutputSource::setGain(float gain) {
    gain = std::max(0.0f, gain);
    targetGain_.store(gain);
    // While nothing of the source is heard (before its first frame, or while it gathers
    // again after it ran dry or was cleared) there is nothing to ramp from: the gain
    // applies at once, so a source made at a low volume, or silenced before it starts
    // again, does not start loud.
    std::lock_guard lock(mutex_);
    if (!played_ || waiting_) {
        currentGain_ = rampTarget_ = gain;
        rampLeft_ = 0;
    }
}

void AudioOutputSource::clear() {
    std::lock_guard lock(mutex_);
    left_.clear();
    right_.clear();
    waiting_ = true;
}

void AudioOutputSource::playOut() {
    std::lock_guard lock(mutex_);
    if (!left_.empty()) waiting_ = false;
}

int AudioOutputSource::queuedFrames() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(left_.size());
}

void AudioOutputSource::mixInto(double* left, double* right, int frames) {
    const float target = targetGain_.load();
    std::lock_guard lock(mutex_);
    if (target != rampTarget_) {
        rampTarget_ = target;
        rampLeft_ = rampFrames;
        rampStep_ = (target - currentGain_) / static_cast<float>(rampFrames);
    }
    const int n = waiting_ ? 0 : std::min(frames, static_cast<int>(left_.size()));
    for (int i = 0; i < n; ++i) {
        if (rampLeft_ > 0) {
            --rampLeft_;
            currentGain_ = rampLeft_ == 0 ? rampTarget_ : currentGain_ + rampStep_;
        }
        left[i] += static_cast<double>(currentGain_) * left_[static_cast<std::size_t>(i)];
        right[i] += static_cast<double>(currentGain_) * right_[static_cast<std::size_t>(i)];
    }
    left_.erase(left_.begin(), left_.begin() + n);
    right_.erase(right_.begin(), right_.begin() + n);
    if (n > 0) played_ = true;
    rendered_ += frames;
    if (n < frames) waiting_ = true;  // ran dry: gather startFrames again
    // The ramp runs on in time even while the source has nothing queued.
    for (int i = n; i < frames && rampLeft_ > 0; ++i) {
        --rampLeft_;
        currentGain_ = rampLeft_ == 0 ? rampTarget_ : currentGain_ + rampStep_;
    }
}

} // namespace kalmo
