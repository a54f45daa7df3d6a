#include "record/PictureSlots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace kalmo {
namespace {

// One clock tick: the period of a new picture arriving before it (-1: none arrived), the
// tick's own period, and the period expected for what is appended (-1: nothing).
struct Tick {
    std::int64_t arrived;
    std::int64_t latest;
    std::int64_t expected;
};

struct Case {
    const char* name;
    std::vector<Tick> ticks;
};

TEST(PictureSlots, EachPictureGoesInItsOwnPeriodOrCatchesUpAtOnce) {
    const std::vector<Case> cases = {
        {"one picture a tick, each a tick after it was taken",
         {{-1, 1, -1}, {0, 1, 0}, {1, 2, 1}, {2, 3, 2}, {3, 4, 3}}},
        {"a render late by a tick: its period waits for it, the next is left without a picture, then on time",
         {{0, 1, 0}, {1, 2, 1}, {-1, 3, -1}, {2, 4, 2}, {4, 5, 4}, {5, 6, 5}}},
        {"two ticks close together take one period twice: the next late picture is left out",
         {{0, 1, 0}, {1, 2, 1}, {1, 3, 2}, {2, 4, -1}, {3, 4, 3}, {4, 5, 4}, {5, 6, 5}}},
        {"a late tick skips a period: the picture goes in its own and leaves a gap",
         {{0, 1, 0}, {1, 2, 1}, {3, 4, 3}, {4, 5, 4}}},
        {"nothing before the first picture, nothing beyond the clock's period, nothing repeated",
         {{-1, 0, -1}, {-1, 1, -1}, {2, 1, -1}, {1, 1, 1}, {-1, 1, -1}, {-1, 2, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PictureSlots slots;
        for (std::size_t i = 0; i < c.ticks.size(); ++i) {
            const Tick& t = c.ticks[i];
            if (t.arrived >= 0) slots.arrived(t.arrived);
            const std::optional<std::int64_t> slot = slots.next(t.latest);
            EXPECT_EQ(slot.value_or(-1), t.expected) << "tick " << i;
        }
    }
}

TEST(PictureSlots, TicksCloserThanAPeriodNeverLeaveThePicturesLateForLong) {
    // Ticks a little closer together than the frame period, so that now and then two of
    // them fall in one period: a picture may go one period late, never two pictures in a
    // row, and none goes before the one before it.
    PictureSlots slots;
    double clock = 0;
    std::int64_t latest = 0, lastSlot = -1;
    int lateInARow = 0, appended = 0;
    for (int tick = 0; tick < 3000; ++tick) {
        clock += 1.0 / 30 * 0.97;
        const auto shown = static_cast<std::int64_t>(std::llround(clock * 30));
        latest = std::max(latest + 1, shown + 1);
        slots.arrived(shown);
        const auto slot = slots.next(latest);
        if (!slot) continue;
        ++appended;
        EXPECT_GT(*slot, lastSlot);
        lastSlot = *slot;
        lateInARow = *slot > shown ? lateInARow + 1 : 0;
        EXPECT_LE(lateInARow, 1) << "tick " << tick;
    }
    EXPECT_GT(appended, 2900);
}

} // namespace
} // namespace kalmo
