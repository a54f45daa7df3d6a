#pragma once

#include "core/MediaTime.h"
#include "model/EnumText.h"

namespace kalmo {

enum class FrameRate { p23_98, p25, p29_97, p30, p48, p50, p59_94, p60 };

template <>
struct EnumInfo<FrameRate> {
    static constexpr bool listed = true;
    static constexpr bool hasLabel = true;
    static constexpr std::array<EnumEntry<FrameRate>, 8> entries{{
        {FrameRate::p23_98, "p23_98", "23.98p"},
        {FrameRate::p25, "p25", "25p"},
        {FrameRate::p29_97, "p29_97", "29.97p"},
        {FrameRate::p30, "p30", "30p"},
        {FrameRate::p48, "p48", "48p"},
        {FrameRate::p50, "p50", "50p"},
        {FrameRate::p59_94, "p59_94", "59.94p"},
        {FrameRate::p60, "p60", "60p"},
    }};
};

// The exact rate as a fraction: 30000/1001 for p29_97, never rounded.
struct Rational {
    std::int64_t numerator;
    std::int64_t denominator;
    bool operator==(const Rational&) const = default;
};

Rational frameRateRational(FrameRate rate);
// The exact quotient as a 64-bit float (29.97002997… for p29_97).
double framesPerSecond(FrameRate rate);
// One frame at the rate: 1001/30000 for p29_97.
MediaTime frameDuration(FrameRate rate);

// How much later than it is played the sound joins pictures composed on a frame clock's
// beat (`framePeriod` seconds apart). Such a picture shows each source's latest frame,
// which came anywhere in the period before the beat: half a period before it on
// average. Sound taken as it plays, put beside the picture of its moment, would lead
// the picture by up to a whole period; half a period later the two meet in the middle,
// within half a period either way.
inline double soundDelayBehindBeat(double framePeriod) { return framePeriod / 2; }

} // namespace kalmo
