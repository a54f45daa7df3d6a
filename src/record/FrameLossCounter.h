#pragma once

#include "core/FrameLosses.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace kalmo {

// Counts the frame periods of one channel of a recording (Program, an ISO input, or
// the stream) that got no new picture, by cause, so that what is shown equals what the
// files hold: every period without a picture, from the first period of the recording
// to its last, is counted once. A period is noted missed with its cause when it passes
// without a picture (its tick had none, or the encoder could not take it); when the
// next picture is written, the periods before it that the file lacks are counted with
// the causes noted for them, oldest first, and any beyond those as late (the clock
// itself ran late). Periods noted missed that a picture written late made up for do
// not count. Main thread.
class FrameLossCounter {
public:
    // Counting starts at period `firstPeriod` of the recording.
    explicit FrameLossCounter(std::int64_t firstPeriod = 0) : last_(firstPeriod - 1) {}

    // A period passed without a new picture, for `cause`.
    void missed(FrameLossCause cause);
    // A picture was written in period `period` (periods rise).
    void written(std::int64_t period);
    // The recording ends: the periods missed since the last picture count.
    void finish();
    // The recording ends with period `lastPeriod` owed: every period after the last
    // picture up to it counts (those noted missed by their causes, the rest late, as a
    // picture written then would count them), also when the last picture went in a
    // period late; a miss noted beyond it (a period Stop cut short) does not.
    void finish(std::int64_t lastPeriod);

    const FrameLosses& losses() const { return losses_; }
    // What is counted and what is noted missed since the last picture (which counts
    // unless a late picture makes up for it), but for the period just missed: what to
    // show while it happens.
    FrameLosses lossesSoFar() const;
    // Periods noted missed and not counted yet.
    std::int64_t pendingCount() const;

private:
    // Counts the periods between the last picture and `period`, and forgets the causes.
    void countGapBefore(std::int64_t period);

    std::int64_t last_;
    // Causes noted since the last picture, oldest first, as runs.
    std::vector<std::pair<FrameLossCause, std::int64_t>> pending_;
    FrameLosses losses_;
};

} // namespace kalmo
