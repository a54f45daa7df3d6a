#pragma once

#include <cstdint>
#include <optional>

namespace kalmo {

// Where the pictures of one file go on its timeline of frame periods. A new picture goes
// in the period of the moment it shows; when that period is taken already (the clock's
// ticks came close together) it goes in the next one, once: a second new picture late in
// a row is left out, so the pictures catch up with their sound at once instead of
// staying a period late for the rest of the file. A period that no new picture reaches
// stays empty (the picture before it shows on, and the period counts as lost): nothing is
// repeated, so the file holds each picture once and what it lacks can be counted.
// Nothing goes beyond the clock's own period.
class PictureSlots {
public:
    // A new picture, taken in frame period `shown`, to be appended at the next call.
    void arrived(std::int64_t shown) { pending_ = shown; }
    // The period of the new picture to append now, or nothing when none is to be
    // appended; never beyond `latest`. Periods may also be
    // counted in finer ticks, `period` of them to a frame period (a stream whose frame
    // rate may change).
    std::optional<std::int64_t> next(std::int64_t latest, std::int64_t period = 1);
    // The period the new picture waiting to be appended was taken in, if one is.
    std::optional<std::int64_t> pending() const { return pending_; }

private:
    std::optional<std::int64_t> pending_;
    std::optional<std::int64_t> last_;
    bool late_ = false;
};

} // namespace kalmo
