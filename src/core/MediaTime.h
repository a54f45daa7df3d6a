#pragma once

#include <compare>
#include <cstdint>

namespace kalmo {

// An exact time: value / timescale seconds. Comparison is exact across timescales.
struct MediaTime {
    std::int64_t value = 0;
    std::int32_t timescale = 1;

    constexpr MediaTime() = default;
    constexpr MediaTime(std::int64_t v, std::int32_t ts) : value(v), timescale(ts > 0 ? ts : 1) {}

    // The nearest time on `timescale` to `seconds` (non-finite seconds give 0).
    static MediaTime fromSeconds(double seconds, std::int32_t timescale);

    double seconds() const { return static_cast<double>(value) / static_cast<double>(timescale); }
    // The same instant on another timescale, rounded to the nearest tick.
    MediaTime convertedTo(std::int32_t timescale) const;

    friend bool operator==(const MediaTime& a, const MediaTime& b);
    friend std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b);
    friend MediaTime operator+(const MediaTime& a, const MediaTime& b);
    friend MediaTime operator-(const MediaTime& a, const MediaTime& b);
    // `count` steps of `step` (e.g. frame number × frame duration), exact.
    friend MediaTime operator*(const MediaTime& step, std::int64_t count);
};

} // namespace kalmo
