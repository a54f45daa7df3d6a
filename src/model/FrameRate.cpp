/*
 * One switch holds every rate as an exact fraction, and both the floating-point rate and the frame
 * duration are derived from it, so the two cannot disagree.
 */
#include "model/FrameRate.h"

namespace kalmo {

Rational frameRateRational(FrameRate rate) {
    switch (rate) {
    case FrameRate::p23_98: return {24000, 1001};
    case FrameRate::p25: return {25, 1};
    case FrameRate::p29_97: return {30000, 1001};
    case FrameRate::p30: return {30, 1};
    case FrameRate::p48: return {48, 1};
    case FrameRate::p50: return {50, 1};
    case FrameRate::p59_94: return {60000, 1001};
    case FrameRate::p60: return {60, 1};
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return {30, 1};
}

double framesPerSecond(FrameRate rate) {
    const Rational r = frameRateRational(rate);
    return static_cast<double>(r.numerator) / static_cast<double>(r.denominator);
}

MediaTime frameDuration(FrameRate rate) {
    const Rational r = frameRateRational(rate);
    // The fraction turned over: 25/1 gives 1/25 second. The largest numerator, 60000, fits the
    // 32-bit timescale.
    return MediaTime(r.denominator, static_cast<std::int32_t>(r.numerator));
}

} // namespace kalmo
