/*
 * Checks time values kept as a count over a timescale, treated as exact fractions: comparison,
 * addition and subtraction must not round, while conversion to a given timescale may.
 */
#include "core/MediaTime.h"

#include <gtest/gtest.h>

using namespace kalmo;

TEST(MediaTime, ComparesExactlyAcrossTimescales) {
    EXPECT_EQ(MediaTime(1001, 30000), MediaTime(2002, 60000));
    EXPECT_LT(MediaTime(1001, 30000), MediaTime(1, 29));
    EXPECT_GT(MediaTime(1, 25), MediaTime(1001, 30000));
    EXPECT_EQ(MediaTime(300, 600), MediaTime(1, 2));
}

TEST(MediaTime, FrameStepsAccumulateWithoutDrift) {
    const MediaTime step(1001, 30000);
    MediaTime t;
    t = MediaTime(0, 30000);
    // Adding one step at a time would multiply a rounding error in a single addition by 30000, so
    // exact equality afterwards rules out such drift.
    for (int i = 0; i < 30000; ++i) t = t + step;
    EXPECT_EQ(t, MediaTime(1001, 1)) << "30000 frames at 29.97p last exactly 1001 s";
    EXPECT_EQ(step * 30000, MediaTime(1001, 1));
}

TEST(MediaTime, MixedTimescalesAddOnACommonTimescale) {
    const MediaTime sum = MediaTime(1, 600) + MediaTime(1, 48000);
    // 1/600 is 80/48000, and one more tick gives 81/48000.
    EXPECT_EQ(sum, MediaTime(81, 48000));
    const MediaTime diff = MediaTime(1, 2) - MediaTime(1, 3);
    EXPECT_EQ(diff, MediaTime(1, 6));
}

TEST(MediaTime, SecondsConversions) {
    EXPECT_EQ(MediaTime::fromSeconds(0.25, 600), MediaTime(150, 600));
    EXPECT_EQ(MediaTime::fromSeconds(std::numeric_limits<double>::quiet_NaN(), 600).value, 0);
    EXPECT_DOUBLE_EQ(MediaTime(1001, 60000).seconds(), 1001.0 / 60000.0);
    EXPECT_EQ(MediaTime(1, 3).convertedTo(600), MediaTime(200, 600));
    // -1/4 s is -0.5 ticks of half a second, a tie that goes to -1 and not to 0.
    EXPECT_EQ(MediaTime(-1, 4).convertedTo(2).value, -1) << "rounds half away from zero";
    EXPECT_EQ(MediaTime(5, 0).timescale, 1) << "a zero timescale is refused";
}
