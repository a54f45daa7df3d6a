#include "record/ArrivalSlots.h"

#include <cmath>

namespace kalmo {

void ArrivalSlots::arrived(FramePtr frame, double arrival) {
    if (!frame) return;
    waiting_.push_back({std::move(frame), std::llround(std::max(0.0, arrival) * framesPerSecond_)});
}

std::vector<std::pair<FramePtr, std::int64_t>> ArrivalSlots::take(std::int64_t latest) {
    std::vector<std::pair<FramePtr, std::int64_t>> out;
    while (!waiting_.empty()) {
        const std::int64_t own = waiting_.front().period;
        std::int64_t period = own;
        if (last_) {
            // One empty period just before its own: it came a little late for it.
            if (own == *last_ + 2) period = *last_ + 1;
            period = std::max(period, *last_ + 1);
        }
        if (period > own + 1) {
            // A second picture late in a row: the source sends faster than the periods.
            waiting_.pop_front();
            ++leftOut_;
            continue;
        }
        if (period > latest) break;  // its period has not begun: it waits
        out.emplace_back(std::move(waiting_.front().frame), period);
        waiting_.pop_front();
        last_ = period;
    }
    return out;
}

} // namespace kalmo
