/*
 * Gives each new picture a place after the one before it, dropping the second late one in a row.
 */
#include "record/PictureSlots.h"

#include <algorithm>

namespace kalmo {

std::optional<std::int64_t> PictureSlots::next(std::int64_t latest, std::int64_t period) {
    period = std::max<std::int64_t>(1, period);
    if (!pending_) return std::nullopt;
    const std::int64_t shown = *pending_;
    pending_.reset();
    const std::int64_t index = last_ ? std::max(shown, *last_ + period) : shown;
    if (index > latest) return std::nullopt;
    // With period 1 and last_ 5, shown 5 goes to 6 and sets late_; shown 6 would need 7, so it is
    // left out and late_ clears.
    if (index > shown && late_) {
        late_ = false;
        return std::nullopt;
    }
    late_ = index > shown;
    last_ = index;
    return index;
}

} // namespace kalmo
