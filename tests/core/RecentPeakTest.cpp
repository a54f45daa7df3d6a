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

TEST(RecentPeak, APoolKeepsItsFloorAndAsManyMoreAsWereRecentlyOut) {
    RecentPeak use(1.0);
    for (int i = 0; i < 5; ++i) use.takeOut(0.0);
    // Items coming back one by one: each is kept while out and idle together stay
    // within the five that were out at once.
    std::size_t idle = 0;
    for (int i = 0; i < 5; ++i) {
        use.bringBack(0.1);
        if (use.keepsOneMore(idle, 2, 0.1)) ++idle;
    }
    EXPECT_EQ(idle, 5u);
    // Two windows later with one out at a time, returns beyond the floor are let go.
    struct Case {
        std::size_t idle;
        bool kept;
    };
    for (const Case& c : {Case{0, true}, Case{1, true}, Case{2, false}, Case{4, false}}) {
        RecentPeak later(1.0);
        for (int i = 0; i < 5; ++i) later.takeOut(0.0);
        for (int i = 0; i < 5; ++i) later.bringBack(0.1);
        later.takeOut(2.5);
        later.bringBack(2.6);
        EXPECT_EQ(later.keepsOneMore(c.idle, 2, 2.6), c.kept) << "idle " << c.idle;
    }
}
