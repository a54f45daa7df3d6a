#include "core/RecentPeak.h"

#include <gtest/gtest.h>

using namespace kalmo;

TEST(RecentPeak, RemembersTheMostOutAtOnceForAWindowAfterTheOneItHappenedIn) {
    RecentPeak use(1.0);
    for (int i = 0; i < 6; ++i) use.takeOut(0.1);
    for (int i = 0; i < 5; ++i) use.bringBack(0.2);
    EXPECT_EQ(use.out(), 1u);
    // A burst of six: a pool keeps room for six until the demand has stayed low for a
    // whole window after the one the burst fell in.
    EXPECT_EQ(use.peak(0.5), 6u);
    EXPECT_EQ(use.peak(1.5), 6u);
    EXPECT_EQ(use.peak(2.6), 1u);
    // Nothing happening for a long while: what stays out is the peak.
    EXPECT_EQ(use.peak(50.0), 1u);
}

TEST(RecentPeak, APoolKeepsItsFloorAndIdleRoomUpToTheRecentPeak) {
    // Five out at once at 0 s; then `back` of them returned at 0.1 s; asked at `at`.
    struct Case {
        int back;
        double at;
        std::size_t room;
    };
    for (const Case& c : {Case{5, 0.1, 5}, Case{4, 0.1, 4}, Case{2, 0.1, 2}, Case{1, 0.1, 2},
                          // Two windows of nothing more: the peak is what stays out.
                          Case{5, 2.6, 2}, Case{2, 2.6, 2}}) {
        RecentPeak use(1.0);
        for (int i = 0; i < 5; ++i) use.takeOut(0.0);
        for (int i = 0; i < c.back; ++i) use.bringBack(0.1);
        EXPECT_EQ(use.idleRoom(2, c.at), c.room) << c.back << " back, at " << c.at;
    }
}
