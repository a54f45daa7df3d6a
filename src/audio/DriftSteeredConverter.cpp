#include "audio/DriftSteeredConverter.h"

#include <algorithm>
#include <cmath>

namespace kalmo {

DriftSteeredConverter::DriftSteeredConverter(double outputRate, int outputChannels)
    : converter_(outputRate, outputChannels, true) {}

AudioBufferPtr DriftSteeredConverter::convert(const AudioBufferPtr& block) {
    converter_.setStretch(correction_);
    return converter_.convert(block);
}

// A proportional and integral loop on the averaged error, critically damped at the
// response time: the level error e (seconds) changes by (drift + correction) each
// second, and correction = -(2/T) e - (1/T^2) integral of e. The integral learns the
// drift and keeps it when the error is back at zero.
void DriftSteeredConverter::observe(double now, double error) {
    if (!std::isfinite(error)) return;
    if (!smoothed_) {
        smoothed_ = error;
        lastObserved_ = now;
    }
    // A long pause between looks counts as one second at most.
    const double dt = std::clamp(now - lastObserved_, 0.0, 1.0);
    lastObserved_ = now;
    *smoothed_ += (1.0 - std::exp(-dt / smoothingSeconds)) * (error - *smoothed_);
    constexpr double proportional = 2.0 / responseSeconds;
    constexpr double integral = 1.0 / (responseSeconds * responseSeconds);
    drift_ = std::clamp(drift_ - integral * *smoothed_ * dt, -maxCorrection, maxCorrection);
    correction_ = std::clamp(drift_ - proportional * *smoothed_, -maxCorrection, maxCorrection);
}

void DriftSteeredConverter::restart() {
    smoothed_.reset();
    correction_ = drift_;
}

} // namespace kalmo
