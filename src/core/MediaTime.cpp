/*
 * Apart from fromSeconds, the arithmetic here stays in integers and loses precision only where a
 * result must be rounded to a tick. Comparisons cross-multiply, conversions go through roundDiv,
 * and addition and subtraction share combine, which differs for them only in the sign.
 */
#include "core/MediaTime.h"

#include <cmath>
#include <numeric>

namespace kalmo {

namespace {
using i128 = __int128;

// Needs a positive `den`. Division truncates toward zero and the remainder takes the sign of
// `num`: 7 / 2 gives 3 rest 1 and becomes 4, while -7 / 2 becomes -4.
std::int64_t roundDiv(i128 num, i128 den) {
    // Round half away from zero.
    const i128 q = num / den;
    const i128 r = num % den;
    if (2 * (r < 0 ? -r : r) >= den) return static_cast<std::int64_t>(num < 0 ? q - 1 : q + 1);
    return static_cast<std::int64_t>(q);
}

MediaTime combine(const MediaTime& a, const MediaTime& b, int sign) {
    if (a.timescale == b.timescale)
        return MediaTime(a.value + sign * b.value, a.timescale);
    // Common timescale when it fits in 32 bits, else the finer of the two.
    const std::int64_t lcm = std::lcm<std::int64_t>(a.timescale, b.timescale);
    // For example, 1/24 + 1/30 has the common timescale 120 and gives 5 + 4 = 9/120, with nothing
    // rounded.
    if (lcm <= INT32_MAX) {
        const auto ts = static_cast<std::int32_t>(lcm);
        return MediaTime(a.value * (lcm / a.timescale) + sign * b.value * (lcm / b.timescale), ts);
    }
    const std::int32_t ts = std::max(a.timescale, b.timescale);
    const MediaTime ca = a.convertedTo(ts);
    const MediaTime cb = b.convertedTo(ts);
    return MediaTime(ca.value + sign * cb.value, ts);
}
} // namespace

MediaTime MediaTime::fromSeconds(double seconds, std::int32_t timescale) {
    if (!std::isfinite(seconds)) return MediaTime(0, timescale);
    return MediaTime(static_cast<std::int64_t>(std::llround(seconds * timescale)), timescale);
}

MediaTime MediaTime::convertedTo(std::int32_t ts) const {
    if (ts <= 0) ts = 1;
    if (ts == timescale) return *this;
    return MediaTime(roundDiv(static_cast<i128>(value) * ts, timescale), ts);
}

bool operator==(const MediaTime& a, const MediaTime& b) {
    return static_cast<i128>(a.value) * b.timescale == static_cast<i128>(b.value) * a.timescale;
}

// A 64-bit value times a 32-bit timescale always fits in 128 bits. The order holds because the
// constructor leaves timescales positive; a negative one would turn it round.
std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b) {
    const i128 l = static_cast<i128>(a.value) * b.timescale;
    const i128 r = static_cast<i128>(b.value) * a.timescale;
    if (l < r) return std::strong_ordering::less;
    if (l > r) return std::strong_ordering::greater;
    return std::strong_ordering::equal;
}

MediaTime operator+(const MediaTime& a, const MediaTime& b) { return combine(a, b, 1); }
MediaTime operator-(const MediaTime& a, const MediaTime& b) { return combine(a, b, -1); }
MediaTime operator*(const MediaTime& step, std::int64_t count) {
    return MediaTime(step.value * count, step.timescale);
}

} // namespace kalmo
