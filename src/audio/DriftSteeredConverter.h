#pragma once

#include "audio/AudioConverter.h"
#include "core/AudioBuffer.h"

#include <cstdint>
#include <optional>

namespace kalmo {

// Holds a live source's sound to the clock that reads it. A device's clock runs a little
// fast or slow against any other (tens to hundreds of parts per million, a cheap one up
// to a thousand), so the buffer its sound goes into, read at another clock's pace, slowly
// fills or drains. This converter turns the sound into the reader's format (as
// AudioConverter does) and stretches it by a small correction, steered from how far the
// buffer stands from its aim, so that the buffer keeps its level and no sample is
// dropped or silence put in for drift. The owner says, whenever it looks, how far the
// level stands from its aim (observe); the steering follows that over tens of seconds,
// so the buffer's short swings (blocks arriving unevenly, reads at their own times)
// move it little. The stretch never exceeds maxCorrection: 0.5 %, five times the
// drift of a poor device; a stretch of 0.1 % is under 2 cents of pitch. A jump in the
// level (a stall longer than the buffer, a device restarted) is not the steering's to
// mend: the owner moves the sound once and calls restart(), and the drift learnt so
// far is kept. One thread at a time.
class DriftSteeredConverter {
public:
    static constexpr double maxCorrection = 0.005;
    // How fast the level is brought back to its aim: the steering's time constant.
    static constexpr double responseSeconds = 12.0;
    // How long the observed level is averaged over before the steering acts on it.
    static constexpr double smoothingSeconds = 4.0;

    DriftSteeredConverter(double outputRate, int outputChannels);

    // The block in the output format, stretched by correction(); null when it cannot be
    // converted. Its frame count may be 0 while the resampler fills its filter.
    AudioBufferPtr convert(const AudioBufferPtr& block);
    // At time `now` (seconds, rising), the buffer stands `error` seconds above its aim
    // (positive: fuller than aimed at, the source runs fast).
    void observe(double now, double error);
    // The level was moved to its aim at once: the averaged error starts afresh; the
    // drift learnt so far stays.
    void restart();
    // Takes over a stream whose last few frames were given out already (see
    // AudioConverter::prime).
    void prime(const AudioBufferPtr& history) { converter_.prime(history); }
    // The end of the sound: what the resampler still holds back (see AudioConverter).
    AudioBufferPtr flush() { return converter_.flush(); }
    // Output frames the resampler holds back: the converted sound ends that much before
    // the sound handed in.
    std::int64_t heldBackFrames() const { return converter_.heldBackFrames(); }
    // Output frames per input frame, minus 1.
    double correction() const { return correction_; }
    // The part of the correction that the drift learnt so far calls for.
    double learntDrift() const { return drift_; }
    // The averaged error, in seconds; 0 before the first observation.
    double smoothedError() const { return smoothed_.value_or(0.0); }

private:
    AudioConverter converter_;
    std::optional<double> smoothed_;
    double lastObserved_ = 0.0;
    double drift_ = 0.0;  // the integral part: the correction the source's drift needs
    double correction_ = 0.0;
};

} // namespace kalmo
