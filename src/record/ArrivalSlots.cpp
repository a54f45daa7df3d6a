#include "record/ArrivalSlots.h"

#include <algorithm>
#include <cmath>

namespace kalmo {

namespace {

// Pictures that come closer together than this were held up and sent on together.
constexpr double togetherWithin = 0.5;
// A picture that comes no later than this after the one before is the next one sent.
constexpr double nextSentWithin = 1.5;
// A picture fills the empty period before its own only if that began no more than this
// before its arrival: a picture that missed its tick by more is on the source's beat,
// not jitter.
constexpr double fillsAtMostBefore = 0.3;
// This many pictures in a row that each find their own period taken mean the file has
// fallen a period behind the source: one is left out.
constexpr int pushedRunToLeaveOne = 12;

// The period a picture that arrived at `at` (in periods) is shown from: the first that
// begins once it is there.
std::int64_t shownFrom(double at) {
    return static_cast<std::int64_t>(std::ceil(at - 1e-9));
}

} // namespace

void ArrivalSlots::arrived(FramePtr frame, double arrival) {
    if (!frame) return;
    waiting_.push_back({std::move(frame), std::max(0.0, arrival) * framesPerSecond_});
}

std::int64_t ArrivalSlots::periodOfFront() const {
    const double at = waiting_.front().at;
    const std::int64_t own = shownFrom(at);
    if (!last_) return own;
    std::size_t together = 1;
    while (together < waiting_.size() && waiting_[together].at - waiting_[together - 1].at < togetherWithin)
        ++together;
    std::int64_t period = own;
    if (together > 1) {
        // Held up and sent on together: they fill the periods before the newest's own.
        const auto behind = static_cast<std::int64_t>(together - 1);
        period = std::min<std::int64_t>(own, shownFrom(waiting_[together - 1].at) - behind);
    } else if (own == *last_ + 2 && at - lastArrival_ < nextSentWithin &&
               static_cast<double>(*last_ + 1) - at >= -fillsAtMostBefore) {
        period = *last_ + 1;  // it came a little late for the period left empty
    }
    return std::max(period, *last_ + 1);
}

std::vector<std::pair<FramePtr, std::int64_t>> ArrivalSlots::take(std::int64_t latest) {
    std::vector<std::pair<FramePtr, std::int64_t>> out;
    while (!waiting_.empty()) {
        const double at = waiting_.front().at;
        const std::int64_t own = shownFrom(at);
        const std::int64_t period = periodOfFront();
        // Pictures that came together after a hold-up find their periods taken by turns;
        // only those that came apart count towards a file a period behind.
        const int run = period <= own ? 0 : pushedRun_ + (at - lastArrival_ > togetherWithin ? 1 : 0);
        if (period > own + 1 || run >= pushedRunToLeaveOne) {
            // The source sends more pictures than the recording has periods, or the file
            // keeps a period behind: this one is left out.
            waiting_.pop_front();
            ++leftOut_;
            lastArrival_ = at;
            pushedRun_ = 0;
            continue;
        }
        if (period > latest) break;  // its period has not begun: it waits
        out.emplace_back(std::move(waiting_.front().frame), period);
        waiting_.pop_front();
        placed(at, period);
        last_ = period;
        lastArrival_ = at;
        pushedRun_ = run;
    }
    return out;
}

void ArrivalSlots::placed(double at, std::int64_t period) {
    lags_.push_back(static_cast<double>(period) - at);
    if (lags_.size() > lagWindow) lags_.pop_front();
    if (lags_.size() < lagsBeforeFirstMove) return;
    std::vector<double> sorted(lags_.begin(), lags_.end());
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    if (std::abs(*middle - soundLater_) > lagMoveBeyond) soundLater_ = *middle;
}

} // namespace kalmo
