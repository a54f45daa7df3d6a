/*
 * Computes the bit rate of a recording from canvas size and tier.
 */
#include "record/RecordingBitrateTier.h"

namespace kalmo {

double bitrateFactor(RecordingBitrateTier tier) {
    switch (tier) {
    case RecordingBitrateTier::low: return 0.07;
    case RecordingBitrateTier::standard: return 0.12;
    case RecordingBitrateTier::high: return 0.20;
    }
    // Reached only by a value outside the enumeration, which gets the standard factor.
    return 0.12;
}

std::int64_t recordingBitRate(CanvasMode canvas, Dual4KOutputResolution dual4KResolution,
                              RecordingBitrateTier tier) {
    double width = 1920, height = 1080;
    if (canvas == CanvasMode::uhd) width = 3840, height = 2160;
    if (canvas == CanvasMode::dual4k) width = 7680, height = 2160;
    // Halving both sides turns 7680 x 2160 into 3840 x 1080, a quarter of the pixels and so a
    // quarter of the bit rate.
    if (canvas == CanvasMode::dual4k && dual4KResolution == Dual4KOutputResolution::standard4K) {
        width *= 0.5;
        height *= 0.5;
    }
    // Multiplied in this order, in double precision, then truncated toward zero.
    return static_cast<std::int64_t>(width * height * bitrateFactor(tier) * 30.0);
}

} // namespace kalmo
