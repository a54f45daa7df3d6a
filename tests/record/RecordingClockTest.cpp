// The recording's and the stream's clock: where its beat lies on the scheduler's time.

#include "record/RecordingClock.h"
#include "render/OutputClock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kalmo {
namespace {

// A timeline that begins on the beat puts the pictures composed on the clock's ticks in
// whole periods: the moment it names is the nearest on the shared beat (whole periods of
// the steady clock), on the scheduler's time, which counts from a moment of its own.
TEST(RecordingClock, ItsBeatIsTheNearestWholePeriodOfTheSteadyClockOnTheSchedulersTime) {
    using namespace std::chrono;
    using Clock = OutputClock::Clock;
    const double period = 1.0 / 30;
    const auto step = duration_cast<Clock::duration>(duration<double>(period));
    const Clock::time_point onBeat(step * 900);  // 30 s after the steady clock's origin
    struct Case {
        const char* name;
        Clock::duration steadyPastTheBeat;  // where the steady clock reads
        double askedFor;                    // the moment asked about, from the scheduler's reading
        double expected;                    // the beat named, from the scheduler's reading
    };
    const double stepSeconds = duration<double>(step).count();
    const Case cases[] = {
        {"just after a beat: that beat", milliseconds(10), 0.0, -0.010},
        {"past half a period: the next beat", milliseconds(20), 0.0, stepSeconds - 0.020},
        {"on the beat", Clock::duration::zero(), 0.0, 0.0},
        {"a moment asked about before the readings", milliseconds(10), -0.5 - 0.004,
         -0.010 - 15 * stepSeconds},
    };
    const double schedulerNow = 7.25;  // the scheduler's time is not the steady clock's
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double beat =
            RecordingClock::beatNearest(schedulerNow + c.askedFor, period, schedulerNow, onBeat + c.steadyPastTheBeat);
        EXPECT_NEAR(beat - schedulerNow, c.expected, 1e-6);
    }
    EXPECT_EQ(RecordingClock::beatNearest(3.0, 0.0, schedulerNow, onBeat), 3.0) << "no period, no beat";
}

} // namespace
} // namespace kalmo
