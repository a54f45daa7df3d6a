#include "record/FrameLossCounter.h"

#include <algorithm>

namespace kalmo {

void FrameLossCounter::missed(FrameLossCause cause) {
    if (!pending_.empty() && pending_.back().first == cause)
        ++pending_.back().second;
    else
        pending_.emplace_back(cause, 1);
}

void FrameLossCounter::written(std::int64_t period) {
    countGapBefore(period);
    last_ = std::max(last_, period);
}

void FrameLossCounter::finish(std::int64_t lastPeriod) {
    countGapBefore(lastPeriod + 1);
    last_ = std::max(last_, lastPeriod);
}

void FrameLossCounter::countGapBefore(std::int64_t period) {
    std::int64_t gap = std::max<std::int64_t>(0, period - last_ - 1);
    for (auto& [cause, count] : pending_) {
        if (gap == 0) break;
        const std::int64_t taken = std::min(gap, count);
        losses_.add(cause, taken);
        gap -= taken;
    }
    if (gap > 0) losses_.add(FrameLossCause::renderLate, gap);
    pending_.clear();
}

void FrameLossCounter::finish() {
    for (const auto& [cause, count] : pending_) losses_.add(cause, count);
    pending_.clear();
}

FrameLosses FrameLossCounter::lossesSoFar() const {
    FrameLosses all = losses_;
    for (const auto& [cause, count] : pending_) all.add(cause, count);
    // The period just missed may yet be made up for by a picture a little late (a
    // source's jitter): it shows once the next one passes too.
    if (!pending_.empty()) all.add(pending_.back().first, -1);
    return all;
}

std::int64_t FrameLossCounter::pendingCount() const {
    std::int64_t n = 0;
    for (const auto& run : pending_) n += run.second;
    return n;
}

} // namespace kalmo
