#pragma once

#include "core/Frame.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace kalmo {

// Where the pictures of a network source go in an ISO file: every picture that arrives,
// once. A picture goes in the period of its arrival; a source on the same beat as the
// recording whose pictures come a little early or late (jitter) would land two in one
// period and none in the next, so a picture that finds its period taken goes in the
// next one, and one that comes just after a period left empty fills it. A picture goes
// in only once its period has begun (it waits at most a period: the jitter buffer); one
// that would lie more than a period after its arrival (the source sends more pictures
// than the recording has periods) is left out. Main thread.
class ArrivalSlots {
public:
    explicit ArrivalSlots(double framesPerSecond = 25) : framesPerSecond_(framesPerSecond) {}

    // A picture that arrived `arrival` seconds into the recording.
    void arrived(FramePtr frame, double arrival);
    // The pictures to append now, each with its period, in order; none beyond `latest`
    // (the period of the clock's tick).
    std::vector<std::pair<FramePtr, std::int64_t>> take(std::int64_t latest);
    // Pictures waiting for their period, and those left out so far.
    std::size_t waitingCount() const { return waiting_.size(); }
    std::int64_t leftOutCount() const { return leftOut_; }

private:
    struct Waiting {
        FramePtr frame;
        std::int64_t period;
    };
    double framesPerSecond_;
    std::deque<Waiting> waiting_;
    std::optional<std::int64_t> last_;
    std::int64_t leftOut_ = 0;
};

} // namespace kalmo
