// What a recording says it lost equals what its files lack: the counter alone, the
// placement of a network source's pictures, and the whole recording with a writer, a
// render and a source held on purpose, each file read back with ffprobe.

#include "RecordTestSupport.h"
#include "record/ArrivalSlots.h"
#include "record/FrameLossCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <set>

namespace kalmo::test {
namespace {

using Cause = FrameLossCause;

// One period of a channel: a picture written in a period (>= 0), or a miss and its cause.
struct Step {
    std::int64_t written = -1;
    Cause cause = Cause::renderLate;
};
Step wrote(std::int64_t period) { return {period, Cause::renderLate}; }
Step missed(Cause cause) { return {-1, cause}; }

TEST(FrameLossCounter, CountsEachPeriodWithoutAPictureOnceByTheCauseNotedForIt) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        FrameLosses expected;
        // The last period owed at Stop, when the recording says.
        std::optional<std::int64_t> lastPeriod = std::nullopt;
    };
    const std::vector<Case> cases{
        {"every period a picture", {wrote(0), wrote(1), wrote(2)}, {0, 0, 0}},
        {"a render late twice, the gap it leaves counted by it",
         {wrote(0), missed(Cause::renderLate), missed(Cause::renderLate), wrote(3)}, {2, 0, 0}},
        {"a picture the encoder could not take",
         {wrote(0), missed(Cause::encoderBehind), wrote(2)}, {0, 1, 0}},
        {"a late render that caught up fills its own period: nothing lost",
         {wrote(0), missed(Cause::renderLate), wrote(1), wrote(2)}, {0, 0, 0}},
        {"a late tick skips periods no miss was noted for: late",
         {wrote(0), wrote(4)}, {3, 0, 0}},
        {"causes counted oldest first, the rest late",
         {wrote(0), missed(Cause::sourceSentNone), missed(Cause::encoderBehind), wrote(5)}, {2, 1, 1}},
        {"the first picture late: the recording's first periods count",
         {missed(Cause::sourceSentNone), missed(Cause::sourceSentNone), wrote(2)}, {0, 0, 2}},
        {"misses after the last picture count at the end",
         {wrote(0), missed(Cause::sourceSentNone), missed(Cause::sourceSentNone)}, {0, 0, 2}},
        {"the same, with the last period owed given",
         {wrote(0), missed(Cause::sourceSentNone), missed(Cause::sourceSentNone)}, {0, 0, 2}, 2},
        {"the last picture a period late, no miss noted: the last period owed counts, late",
         {wrote(0), wrote(1), wrote(2), wrote(3)}, {1, 0, 0}, 4},
        {"a miss noted in the last period owed counts by its cause",
         {wrote(0), wrote(1), missed(Cause::sourceSentNone)}, {0, 0, 1}, 2},
        {"the last ticks after Stop: the periods owed without one count late",
         {wrote(0), wrote(1)}, {2, 0, 0}, 3},
        {"a period Stop cut short is not owed, its miss not counted",
         {wrote(0), wrote(1), missed(Cause::encoderBehind)}, {0, 0, 0}, 1},
        {"a picture in every owed period: nothing lost",
         {wrote(0), wrote(1), wrote(2)}, {0, 0, 0}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameLossCounter counter;
        for (const Step& s : c.steps) {
            if (s.written >= 0)
                counter.written(s.written);
            else
                counter.missed(s.cause);
        }
        const FrameLosses soFar = counter.lossesSoFar();
        if (c.lastPeriod)
            counter.finish(*c.lastPeriod);
        else
            counter.finish();
        EXPECT_EQ(counter.losses(), c.expected);
        EXPECT_LE(soFar.total(), c.expected.total()) << "what is shown meanwhile never says more";
        // (Periods no tick came for before Stop are known only then.)
        if (!c.lastPeriod) {
            EXPECT_GE(soFar.total() + 1, c.expected.total()) << "nor less but for the period just missed";
        }
    }
}

// A source on the recording's beat whose pictures arrive with jitter: each goes in once,
// in consecutive periods, never more than a period from its arrival.
// The pictures of a source arriving at `arrivals` (seconds, rising) placed tick by tick
// at 30 periods a second as the recording does: (period, arrival in periods) of each
// picture that goes in the file.
std::vector<std::pair<std::int64_t, double>> placeAtThirty(const std::vector<double>& arrivals, std::int64_t ticks) {
    ArrivalSlots placer(30);
    std::vector<std::pair<std::int64_t, double>> placed;
    std::map<const Frame*, double> arrivalOf;
    std::size_t next = 0;
    for (std::int64_t tick = 0; tick <= ticks; ++tick) {
        const double now = tick / 30.0;
        for (; next < arrivals.size() && arrivals[next] <= now; ++next) {
            FramePtr frame = Frame::create(PixelFormat::BGRA, 2, 2);
            arrivalOf[frame.get()] = arrivals[next];
            placer.arrived(frame, arrivals[next]);
        }
        for (const auto& [frame, period] : placer.take(tick)) placed.emplace_back(period, arrivalOf[frame.get()] * 30);
    }
    return placed;
}

TEST(ArrivalSlots, KeepsEveryPictureOfASourceOnTheBeatWhateverItsJitter) {
    struct Case {
        const char* name;
        double phase;         // of the arrivals within a period
        double jitter;        // periods, either way, at most
        double sourceRate;    // pictures a second; the recording runs at 30
        int expectedKept;     // of those sent; 0: one a period, however many that is
        int expectedEmpty;    // periods without a picture
    };
    const std::vector<Case> cases{
        {"on the beat, half a period off, jitter of 0.45 periods", 0.5, 0.45, 30, 300, 0},
        {"on the beat, half a period off, little jitter", 0.5, 0.05, 30, 300, 0},
        {"on the beat, 0.45 of a period off, little jitter", 0.45, 0.08, 30, 300, 0},
        {"on the beat, at the tick, jitter of 0.3 periods", 0.0, 0.3, 30, 300, 0},
        {"a source at 60: one picture a period, the rest left out", 0.25, 0.1, 60, 0, 0},
        {"a source at 25: the periods it sends none for stay empty", 0.5, 0.1, 25, 250, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(7);
        std::uniform_real_distribution<double> jitter(-c.jitter, c.jitter);
        const int sent = static_cast<int>(10 * c.sourceRate);
        std::vector<double> arrivals;
        for (int k = 0; k < sent; ++k) arrivals.push_back((k * 30.0 / c.sourceRate + c.phase + jitter(random)) / 30.0);
        std::sort(arrivals.begin(), arrivals.end());
        const auto placed = placeAtThirty(arrivals, 302);
        if (c.expectedKept) EXPECT_EQ(static_cast<int>(placed.size()), c.expectedKept);
        else EXPECT_GE(placed.size(), 300u);
        int empty = 0;
        for (std::size_t i = 1; i < placed.size(); ++i) {
            EXPECT_GT(placed[i].first, placed[i - 1].first) << "each period once";
            empty += static_cast<int>(placed[i].first - placed[i - 1].first - 1);
        }
        EXPECT_NEAR(empty, c.expectedEmpty, 1);
        double bias = 0;
        for (const auto& [period, arrival] : placed) {
            EXPECT_GE(period - arrival, -1.0) << "no earlier than the period before it arrived";
            EXPECT_LE(period - arrival, 2.0) << "no later than the period after the one it is shown from";
            bias += period - arrival;
        }
        // A picture goes in from the period that begins after it arrives, as Program shows
        // it: on average a picture of a source on the beat lies half a period after its
        // arrival, give or take half a period.
        if (c.sourceRate == 30) {
            EXPECT_NEAR(bias / static_cast<double>(placed.size()), 0.5, 0.55) << c.name;
        }
    }
}

TEST(ArrivalSlots, AfterAPictureMissingOrHeldUpThePicturesComeBackToTheirArrivals) {
    // A source on the beat with some jitter; something happens at its 150th picture. Any
    // placement is right for a moment; what must not happen is that the file stays a
    // period off its sound (where the source's sound lies) for the rest of the recording.
    enum class Happens { missing, heldUpOne, threeHeldUp, missingThreeTimes };
    struct Case {
        const char* name;
        double phase;
        Happens happens;
        int expectedEmpty;  // periods without a picture
    };
    const std::vector<Case> cases{
        {"one picture never sent, arrivals early in the period", 0.3, Happens::missing, 1},
        {"one picture never sent, arrivals late in the period", 0.7, Happens::missing, 1},
        {"one picture never sent, arrivals half-way", 0.5, Happens::missing, 1},
        {"three pictures never sent, a second apart", 0.3, Happens::missingThreeTimes, 3},
        {"one picture held up and sent with the next", 0.3, Happens::heldUpOne, 0},
        {"three pictures held up and sent with the fourth", 0.3, Happens::threeHeldUp, 0},
        {"three pictures held up and sent with the fourth, arrivals late in the period", 0.7, Happens::threeHeldUp,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(7);
        std::uniform_real_distribution<double> jitter(-0.2, 0.2);
        std::vector<double> arrivals;
        for (int k = 0; k < 300; ++k) arrivals.push_back((k + c.phase + jitter(random)) / 30.0);
        std::sort(arrivals.begin(), arrivals.end());
        switch (c.happens) {
        case Happens::missing: arrivals.erase(arrivals.begin() + 150); break;
        case Happens::missingThreeTimes:
            for (int at : {270, 210, 150}) arrivals.erase(arrivals.begin() + at);
            break;
        case Happens::heldUpOne: arrivals[150] = arrivals[151]; break;
        case Happens::threeHeldUp: arrivals[150] = arrivals[151] = arrivals[152] = arrivals[153]; break;
        }
        const auto placed = placeAtThirty(arrivals, 302);
        EXPECT_EQ(placed.size(), arrivals.size()) << "every picture sent is kept";
        int empty = 0;
        for (std::size_t i = 1; i < placed.size(); ++i)
            empty += static_cast<int>(placed[i].first - placed[i - 1].first - 1);
        EXPECT_EQ(empty, c.expectedEmpty);
        double offset = 0;
        for (std::size_t i = placed.size() - 100; i < placed.size(); ++i)
            offset += placed[i].first - placed[i].second;
        EXPECT_NEAR(offset / 100, 0.5, 0.55) << "the last hundred pictures lie by their arrivals";
    }
}

TEST(ArrivalSlots, ASourceALittleFasterOrSlowerThanTheRecordingStaysByItsArrivals) {
    // A source's clock a hundredth off the recording's: over ten seconds its pictures
    // move three periods against the recording's beat. A faster source loses a picture
    // whenever it gains a period, a slower one leaves a period empty; neither may drag
    // the file a period off its arrivals for good.
    for (const double rate : {30.3, 29.7}) {
        SCOPED_TRACE(rate);
        std::mt19937 random(7);
        std::uniform_real_distribution<double> jitter(-0.1, 0.1);
        std::vector<double> arrivals;
        for (int k = 0; k < 300; ++k) arrivals.push_back((k * 30.0 / rate + 0.3 + jitter(random)) / 30.0);
        std::sort(arrivals.begin(), arrivals.end());
        const auto placed = placeAtThirty(arrivals, 310);
        EXPECT_GE(placed.size(), arrivals.size() - 4);
        double offset = 0;
        for (std::size_t i = placed.size() - 100; i < placed.size(); ++i) {
            EXPECT_NEAR(placed[i].first - placed[i].second, 0.5, 1.0);
            offset += placed[i].first - placed[i].second;
        }
        EXPECT_NEAR(offset / 100, 0.5, 0.6) << "the last hundred pictures lie by their arrivals";
    }
}

TEST(ArrivalSlots, TheSoundGoesAsLateAsThePicturesWaitForTheirPeriodsAndMovesOnlyWhenTheyMove) {
    // A source on the beat, its pictures a tenth of a period after the recording's ticks
    // with a little jitter, until its own beat moves half a period (as a sender's does
    // when its pictures come on its beat): the pictures wait nine tenths of a period
    // for their periods, then four tenths. The sound follows each wait, within the
    // jitter, and moves no more often than the waits do.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(-0.1, 0.1);
    ArrivalSlots placer(30);
    std::vector<double> later;  // after each tick, in periods
    int arrived = 0;
    double next = 0.1;
    for (std::int64_t tick = 0; tick <= 300; ++tick) {
        for (; next <= static_cast<double>(tick); ++arrived, next = arrived + (arrived < 150 ? 0.1 : 0.6) + jitter(random))
            placer.arrived(Frame::create(PixelFormat::BGRA, 2, 2), next / 30);
        placer.take(tick);
        later.push_back(placer.soundLater() * 30);
    }
    EXPECT_DOUBLE_EQ(later[3], 0.5) << "half a period until enough pictures went in";
    for (std::size_t tick = 30; tick < 150; ++tick) EXPECT_NEAR(later[tick], 0.9, 0.15) << tick;
    for (std::size_t tick = 190; tick < later.size(); ++tick) EXPECT_NEAR(later[tick], 0.4, 0.15) << tick;
    int moves = 0;
    for (std::size_t tick = 1; tick < later.size(); ++tick) moves += later[tick] != later[tick - 1] ? 1 : 0;
    EXPECT_EQ(moves, 2) << "once when enough pictures went in, once when the beat moved";
}

// What a network source's ISO file is counted to lack equals what it lacks, whatever its
// pictures do: the placement by arrival and the counter tick by tick as the recording
// runs them, and a writer that, as the file's, keeps a picture only after the one before.
TEST(ArrivalSlots, WhatTheCounterSaysAFileLacksIsWhatItLacksWhateverThePicturesDo) {
    for (const double phase : {0.05, 0.3, 0.5, 0.7, 0.95}) {
        for (unsigned seed = 1; seed <= 20; ++seed) {
            SCOPED_TRACE(testing::Message() << "phase " << phase << ", seed " << seed);
            std::mt19937 random(seed);
            std::uniform_real_distribution<double> unit(0.0, 1.0);
            // The source's pictures, in periods: jitter, some never sent, some held up and
            // sent on together, some sent twice.
            std::vector<double> arrivals;
            double heldUntil = -1;
            for (int k = 0; k < 600; ++k) {
                const double u = unit(random);
                if (u < 0.03) continue;
                double at = k + phase + (unit(random) - 0.5) * 0.9;
                if (u > 0.99) heldUntil = k + 1 + 3 * unit(random);
                if (at < heldUntil) at = heldUntil + 0.01 * unit(random);
                arrivals.push_back(at);
                if (unit(random) < 0.01) arrivals.push_back(at + 0.05);
            }
            std::sort(arrivals.begin(), arrivals.end());
            ArrivalSlots placer(30);
            FrameLossCounter counter;
            std::set<std::int64_t> file;
            std::int64_t lastInFile = -1;
            std::int64_t latest = 0;
            std::size_t next = 0;
            double tick = 0;
            for (int k = 0; k < 600; ++k) {
                // Each tick on the beat, taken up a little late, now and then much later.
                const double late = unit(random) < 0.02 ? 1.0 + 2 * unit(random) : 0.3 * unit(random);
                tick = std::max(tick, k + late);
                latest = std::max(latest + 1, static_cast<std::int64_t>(std::floor(tick)));
                for (; next < arrivals.size() && arrivals[next] <= tick; ++next)
                    placer.arrived(Frame::create(PixelFormat::BGRA, 2, 2), arrivals[next] / 30.0);
                const auto ready = placer.take(latest);
                if (ready.empty()) counter.missed(FrameLossCause::sourceSentNone);
                for (const auto& placed : ready) {
                    if (placed.second > lastInFile) {
                        file.insert(placed.second);
                        lastInFile = placed.second;
                    }
                    counter.written(placed.second);
                }
            }
            // The file lacks what lies between its pictures, and the periods owed after
            // its last one.
            const auto lastOwed = static_cast<std::int64_t>(std::floor(tick - 0.5));
            counter.finish(lastOwed);
            const std::int64_t end = std::max(lastOwed, lastInFile);
            ASSERT_EQ(counter.losses().total(), end + 1 - static_cast<std::int64_t>(file.size()));
        }
    }
}

} // namespace
} // namespace kalmo::test
