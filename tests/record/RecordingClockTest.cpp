// The recording's and the stream's clock: where its beat lies on the scheduler's time.

#include "core/ManualScheduler.h"
#include "record/RecordingClock.h"
#include "render/OutputClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace kalmo {
namespace {

// A timeline that begins on the beat puts the pictures composed on the clock's ticks in
// whole periods: the moment it names is the nearest on the shared beat of the steady
// clock, whatever moment the scheduler counts from.
TEST(RecordingClock, ItsBeatIsTheNearestWholePeriodOfTheSteadyClockOnTheSchedulersTime) {
    ManualScheduler scheduler;
    scheduler.advance(12.3456);  // the scheduler's time is not the steady clock's
    RecordingClock clock(scheduler);
    for (const double period : {1.0 / 30, 1.0 / 25, 1001.0 / 60000}) {
        SCOPED_TRACE(period);
        const double now = scheduler.now();
        const double beat = clock.beatNearest(now, period);
        EXPECT_LE(std::abs(beat - now), period / 2 + 1e-6);
        const auto steady = OutputClock::Clock::now() +
                            std::chrono::duration_cast<OutputClock::Clock::duration>(
                                std::chrono::duration<double>(beat - scheduler.now()));
        const auto step = std::chrono::duration_cast<OutputClock::Clock::duration>(std::chrono::duration<double>(period));
        const auto off = steady.time_since_epoch() % step;
        const double offPeriods = std::chrono::duration<double>(off).count() / period;
        // Read a few microseconds apart.
        EXPECT_LT(std::min(offPeriods, 1 - offPeriods), 0.01) << "on the beat";
    }
}

} // namespace
} // namespace kalmo
