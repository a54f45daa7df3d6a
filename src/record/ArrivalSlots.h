#pragma once

#include "core/Frame.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace kalmo {

// Where the pictures of a network source go in an ISO file: every picture that arrives,
// once, in the period it is shown from, the first that begins once it is there (as
// Program shows it), so that the file's picture stays on its sound.
// A source on the same beat as the recording whose pictures come a little early or late
// (jitter) would land two in one period and none in the next, so a picture that finds
// its period taken goes in the next one, and one that comes just after a period left
// empty, a period after the picture before it, fills that period. Pictures that come
// together after a hold-up fill the empty periods behind them. A picture that comes two
// periods after the one before was not held up: the source sent none in between, and the
// empty period stays empty (filling it would put every later picture a period early).
// A picture goes in only once its period has begun (it waits at most a period: the
// jitter buffer). One that would lie more than a period after its own is left out, and so
// is one when the pictures keep finding their periods taken (a source faster than the
// recording), so that the file comes back to its sound. Main thread.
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
    // How much later than it arrived the source's sound goes in the file, in seconds, to
    // lie beside its pictures: as long as they typically wait for their period (the
    // median of the last pictures; half a period before there are enough). It moves only
    // when that median strays more than lagMoveBeyond periods from it, as each move
    // leaves a short gap in the sound or cuts a little of it.
    double soundLater() const { return soundLater_ / framesPerSecond_; }
    static constexpr std::size_t lagWindow = 31;
    static constexpr std::size_t lagsBeforeFirstMove = 9;
    static constexpr double lagMoveBeyond = 0.3;

private:
    struct Waiting {
        FramePtr frame;
        double at;  // the arrival, in periods
    };
    // The period of the front picture, given those waiting behind it.
    std::int64_t periodOfFront() const;
    // A picture that arrived at `at` went in at `period` (both in periods).
    void placed(double at, std::int64_t period);

    double framesPerSecond_;
    std::deque<Waiting> waiting_;
    std::optional<std::int64_t> last_;
    double lastArrival_ = 0;  // of the picture before, in periods, placed or left out
    int pushedRun_ = 0;       // pictures in a row placed after their own period
    std::int64_t leftOut_ = 0;
    std::deque<double> lags_;  // of the last pictures placed, in periods
    double soundLater_ = 0.5;  // in periods
};

} // namespace kalmo
