#pragma once

// A live audio device whose clock runs fast or slow against the show's, and the reading
// back of what it sent from a recording's sound: shared by the recording's tests and the
// drift benchmark.

#include "core/AudioBuffer.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace kalmo::test {

// The device makes `rate` x (1 + ppm / 10^6) samples per second of the show's clock and
// hands them over in uneven blocks of 5 to 40 ms of its own, each once it is complete,
// up to 3 ms late, in order. Channel 0 carries a sample counter: a triangle wave that
// rises and falls by 1/counterPeriod per sample (its kinks are the only places where it
// is not a straight line); channel 1 a tone. While `stalled` holds a show time, the
// device delivers nothing and the sound it makes then is lost (it restarted).
class DriftingDevice {
public:
    static constexpr int counterPeriod = 32768;
    static constexpr double toneHz = 1000.0;

    DriftingDevice(double ppm, unsigned seed = 7, double rate = 48000.0, double startAt = 0.1)
        : rate_(rate), speed_(1.0 + ppm * 1e-6), start_(startAt), random_(seed) {
        planNext();
    }

    // Show time interval [from, to) in which the device delivers nothing and loses its sound.
    void stallBetween(double from, double to) { stall_ = {from, to}; }
    // Deliveries held up by up to `seconds` beyond the device's own pace, less and less
    // over each `period` and then that much at once again, no sample lost: what a sound
    // server's capture can do to a steady device.
    void swingDeliveries(double seconds, double period) {
        swing_ = {seconds, period};
        if (made_ == 0) planNext();
    }

    // The counter's value at device sample n.
    static float counter(std::int64_t n) {
        const std::int64_t phase = n % (2 * counterPeriod);
        const std::int64_t up = phase < counterPeriod ? phase : 2 * counterPeriod - phase;
        return static_cast<float>(static_cast<double>(up) / counterPeriod - 0.5);
    }

    // The blocks complete and handed over by show time `now`, oldest first.
    std::vector<AudioBufferPtr> due(double now) {
        std::vector<AudioBufferPtr> out;
        while (nextAt_ <= now) {
            const bool lost = stall_ && nextAt_ >= stall_->first && nextAt_ < stall_->second;
            if (!lost) {
                auto block = AudioBuffer::make(rate_, 2, nextFrames_);
                for (int i = 0; i < nextFrames_; ++i) {
                    const std::int64_t n = made_ + i;
                    block->channel(0)[i] = counter(n);
                    block->channel(1)[i] = 0.25f * static_cast<float>(std::sin(2 * M_PI * toneHz * double(n) / rate_));
                }
                out.push_back(std::move(block));
            }
            made_ += nextFrames_;
            planNext();
        }
        return out;
    }

    // Device samples made so far.
    std::int64_t made() const { return made_; }

private:
    void planNext() {
        std::uniform_real_distribution<double> block(0.005, 0.040);
        std::uniform_real_distribution<double> late(0.0, 0.003);
        nextFrames_ = static_cast<int>(std::lround(block(random_) * rate_));
        const double complete = start_ + static_cast<double>(made_ + nextFrames_) / (rate_ * speed_);
        double held = 0;
        if (swing_) held = swing_->first * (1.0 - std::fmod(complete, swing_->second) / swing_->second);
        nextAt_ = std::max(lastAt_, complete + held + late(random_));
        lastAt_ = nextAt_;
    }

    double rate_;
    double speed_;
    double start_;
    std::mt19937 random_;
    std::int64_t made_ = 0;
    int nextFrames_ = 0;
    double nextAt_ = 0;
    double lastAt_ = 0;
    std::optional<std::pair<double, double>> stall_;
    std::optional<std::pair<double, double>> swing_;
};

// Reads the counter back from the recorded channel 0, sample by sample: silent runs
// (two samples or more of exact silence, which the counter never makes), breaks (a step
// from one sample to the next that is not 1 within `stepTolerance`: a sample dropped,
// repeated, or a jump; a stretch by resampling stays well inside it; one break counted
// per stretch of broken steps), and where the sound lies: how much later than at its
// start the device's samples are heard now, on the show's clock (the placement's drift,
// in samples), for a device at `ppm`.
class CounterReader {
public:
    explicit CounterReader(double ppm = 0.0, double stepTolerance = 0.03)
        : speed_(1.0 + ppm * 1e-6), tolerance_(stepTolerance) {}

    void feed(const float* samples, std::int64_t count) {
        for (std::int64_t i = 0; i < count; ++i) take(samples[i]);
    }

    int silentRuns() const { return silentRuns_; }
    std::int64_t longestSilence() const { return longestSilence_; }
    int breaks() const { return breaks_; }
    double largestStepError() const { return largestStepError_; }
    // Samples read.
    std::int64_t read() const { return position_; }
    // The least and the most of (place - device sample) minus its first value, over the
    // samples read up to the first silence or break; in samples.
    double earliest() const { return earliest_; }
    double latest() const { return latest_; }
    double last() const { return last_; }

private:
    static constexpr int kinkMargin = 48;

    void take(float v) {
        const std::int64_t at = position_++;
        const bool silent = v == 0.0f;
        if (silent && hasPrevious_ && previous_ == 0.0f) {
            if (silence_ == 0) ++silentRuns_;
            silence_ = std::max<std::int64_t>(silence_, 1) + 1;
            longestSilence_ = std::max(longestSilence_, silence_);
            broken_ = true;  // the counter is read afresh after it
            previous_ = v;
            hasPrevious_ = true;
            return;
        }
        if (!silent) silence_ = 0;
        const double u = (static_cast<double>(v) + 0.5) * DriftingDevice::counterPeriod;
        const bool nearKink = u < kinkMargin || u > DriftingDevice::counterPeriod - kinkMargin;
        if (hasPrevious_ && !nearKink && !silent && previous_ != 0.0f) {
            const double before = (static_cast<double>(previous_) + 0.5) * DriftingDevice::counterPeriod;
            const double step = u - before;
            rising_ = step > 0;
            const double error = std::abs(std::abs(step) - 1.0);
            if (!broken_) largestStepError_ = std::max(largestStepError_, error);
            if (error > tolerance_) {
                if (at - lastBreak_ > 64) ++breaks_;
                lastBreak_ = at;
                broken_ = true;
            }
        }
        previous_ = v;
        hasPrevious_ = true;
        if (silent || broken_ || nearKink) return;
        // The device sample: cycles of the triangle, and where in its cycle.
        const double phase = rising_ ? u : 2.0 * DriftingDevice::counterPeriod - u;
        if (hasPhase_ && phase < lastPhase_ - DriftingDevice::counterPeriod) ++cycles_;
        lastPhase_ = phase;
        hasPhase_ = true;
        const double sample = static_cast<double>(cycles_) * 2.0 * DriftingDevice::counterPeriod + phase;
        // Device sample n is made n / speed show samples after its first one.
        const double offset = static_cast<double>(at) - sample / speed_;
        if (!hasFirst_) {
            first_ = offset;
            hasFirst_ = true;
        }
        last_ = offset - first_;
        earliest_ = std::min(earliest_, last_);
        latest_ = std::max(latest_, last_);
    }

    double speed_;
    double tolerance_;
    std::int64_t position_ = 0;
    float previous_ = 0.0f;
    bool hasPrevious_ = false;
    std::int64_t silence_ = 0;
    int silentRuns_ = 0;
    std::int64_t longestSilence_ = 0;
    int breaks_ = 0;
    std::int64_t lastBreak_ = -1000;
    bool broken_ = false;
    double largestStepError_ = 0;
    bool rising_ = true;
    double lastPhase_ = 0;
    bool hasPhase_ = false;
    std::int64_t cycles_ = 0;
    double first_ = 0;
    bool hasFirst_ = false;
    double earliest_ = 0;
    double latest_ = 0;
    double last_ = 0;
};

} // namespace kalmo::test
