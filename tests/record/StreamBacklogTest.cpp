// The rule that keeps a stream live on a link slower than it: how long a byte handed
// to the socket now waits (the oldest byte on its way, and the link's pace for all of
// them, from the socket's counts), whether a piece that waited in the queue still
// goes, and when a server that acknowledges nothing has stalled.

#include "record/StreamBacklog.h"

#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <vector>

namespace kalmo::test {
namespace {

struct Count {
    bool handed;  // else acknowledged
    std::int64_t bytes;
    double time;
};

struct Case {
    std::string name;
    std::vector<Count> counts;
    double now;
    double queued;  // how long the next piece waited in the queue
    std::int64_t bytes;  // its size (0: sound)
    double wait;
    bool tooLate;
    double stalled;
};

// Counts after which the link is known to carry 100,000 bytes a second and holds nothing.
const std::vector<Count> paced = {{true, 1000, 0}, {false, 0, 0}, {false, 1000, 0.01}};
std::vector<Count> pacedThen(std::vector<Count> more) {
    std::vector<Count> all = paced;
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

TEST(StreamBacklog, WhatWaitsAheadAndInTheQueueTogetherDecideWhetherAPieceStillGoes) {
    constexpr double limit = StreamBacklog::maxLateSeconds;
    constexpr double pictureLimit = StreamBacklog::pictureLateSeconds;
    // A picture's size that, behind 0.2 s of bytes on a link of 100,000 bytes a second,
    // arrives `margin` seconds inside the pictures' limit (past it when negative).
    const auto pictureBytes = [&](double margin) {
        return static_cast<std::int64_t>(std::llround((pictureLimit - 0.2 - margin) * 100000));
    };
    const std::vector<Case> cases = {
        {"nothing sent yet: only the queue's wait counts", {}, 5, limit - 0.05, 0, 0, false, 0},
        {"nothing sent yet, a piece that waited too long in the queue", {}, 5, limit + 0.05, 0, 0, true, 0},
        {"everything acknowledged: the socket holds no wait", {{true, 1000, 0}, {false, 1000, 0.1}}, 9, 0, 0, 0, false, 0},
        {"before the pace is known, the oldest byte's age stands for the wait",
         {{true, 1000, 0}}, 0.5, 0, 0, 0.5, false, 0.5},
        {"bytes handed over at once wait as long as the link takes to carry them",
         pacedThen({{true, 121000, 1}}), 1, 0, 0, 1.2, true, 0},
        {"what waits ahead and the queue's wait within the limit",
         pacedThen({{true, 41000, 1}}), 1, limit - 0.4 - 0.05, 0, 0.4, false, 0},
        {"what waits ahead and the queue's wait past the limit",
         pacedThen({{true, 41000, 1}}), 1, limit - 0.4 + 0.05, 0, 0.4, true, 0},
        {"the link's pace holds while it carries: a second later the rest waits less",
         pacedThen({{true, 81000, 1}, {false, 41000, 1.4}}), 1.4, 0, 0, 0.4, false, 0},
        {"a picture that leaves the sound after it room goes", pacedThen({{true, 21000, 1}}), 1, 0,
         pictureBytes(0.05), 0.2, false, 0},
        {"a picture that would hold the sound after it too long does not", pacedThen({{true, 21000, 1}}), 1, 0,
         pictureBytes(-0.05), 0.2, true, 0},
        {"sound still goes where a picture no longer does", pacedThen({{true, 61000, 1}}), 1, 0, 0, 0.6, false, 0},
        {"a picture that alone takes longer than its limit goes when nothing waits ahead", paced, 1, 0.1, 100000, 0,
         false, 0},
        {"but not when it waited too long itself", paced, 1, pictureLimit + 0.05, 100000, 0, true, 0},
        {"a server that acknowledges nothing has stalled since it first owed something",
         {{true, 1000, 0}, {true, 2000, 3}}, 6, 0, 0, 6, true, 6},
        {"a little progress ends the stall, at a pace that takes long for the rest",
         {{true, 1000, 0}, {false, 10, 3}}, 4, 0, 0, 990 / (10 / 3.0), true, 1},
        {"a stall is timed from when the server next owed something, not from its last answer",
         {{true, 1000, 0}, {false, 1000, 1}, {true, 2000, 10}}, 10.5, 0.1, 0, 1.0, true, 0.5},
        {"counts that go back are ignored",
         {{true, 1000, 0}, {false, 1000, 0.2}, {true, 900, 1}, {false, 800, 1}}, 2, 0, 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamBacklog backlog;
        for (const Count& count : c.counts)
            count.handed ? backlog.handedOver(count.bytes, count.time) : backlog.acknowledged(count.bytes, count.time);
        EXPECT_NEAR(backlog.socketWait(c.now), c.wait, 1e-9);
        EXPECT_EQ(backlog.tooLate(c.queued, c.now, c.bytes), c.tooLate);
        EXPECT_NEAR(backlog.stalledFor(c.now), c.stalled, 1e-9);
    }
}

} // namespace
} // namespace kalmo::test
