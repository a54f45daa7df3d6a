// The recording's mix of sources on its own clock: sample-count times, silence in gaps,
// one clamp, conversion of other formats.

#include "DriftingDevice.h"
#include "RecordTestSupport.h"
#include "record/TimedAudioMix.h"

#include <random>

namespace kalmo::test {
namespace {

constexpr double rate = 48000;
constexpr double tick = 0.04;

// Runs the mix for `ticks` ticks; `deliver(k)` hands over sources' blocks at tick k.
// Returns every sample of channel 0 given out, by place, and checks the places join.
std::vector<float> run(TimedAudioMix& mix, int ticks, const std::function<void(int, double)>& deliver,
                       bool flush = true, std::int64_t* firstPlace = nullptr) {
    std::vector<float> out;
    std::optional<std::int64_t> next;
    auto takeOne = [&](double now, bool all) {
        if (auto block = mix.take(now, all)) {
            if (next) {
                EXPECT_EQ(block->position, *next) << "blocks must join without gap or overlap";
            }
            if (!next && firstPlace) *firstPlace = block->position;
            next = block->position + block->buffer->frameCount();
            out.insert(out.end(), block->buffer->channel(0), block->buffer->channel(0) + block->buffer->frameCount());
        }
    };
    for (int k = 1; k <= ticks; ++k) {
        const double now = k * tick;
        deliver(k, now);
        takeOne(now, false);
    }
    if (flush) takeOne(ticks * tick, true);
    return out;
}

TEST(TimedAudioMix, ASteadySourceComesOutUnchangedAndUnbroken) {
    TimedAudioMix mix(rate, 2);
    std::int64_t first = -1;
    const auto out = run(
        mix, 50, [&](int k, double now) { mix.add({}, {sine(rate, 2, 1920, 440, 0.5f, (k - 1) * 1920)}, now); }, true,
        &first);
    ASSERT_EQ(out.size(), 50u * 1920);
    // The first block ends where it arrived: the first tick.
    EXPECT_EQ(first, 0);
    // Unchanged but for the resampler that holds live sound to the clock, which passes a
    // tone to within a thousandth (its filter starting from silence at the very start).
    const auto expected = sine(rate, 2, 50 * 1920, 440, 0.5f);
    for (std::size_t i = 0; i < out.size(); i += 97) ASSERT_NEAR(out[i], expected->channel(0)[i], 1e-3) << i;
}

TEST(TimedAudioMix, SoundThatCarriesTheMomentItIsHeardIsPlacedThereWhenItArrives) {
    // A clock that read zero at the scheduler's time 100 s; a source's first sound arrives
    // at clock 1.0 s. Its place: from its stamp on, or, unstamped, ending at its arrival.
    constexpr double zero = 100.0;
    struct Case {
        const char* what;
        double stamp;  // 0: none; -1: none, and the sound begins on arrival
        std::int64_t first;
        std::optional<double> arrived = std::nullopt;  // handed over before the tick that drains it
    };
    const Case cases[] = {
        {"unstamped", 0, std::llround(1.0 * rate) - 1920},
        {"unstamped, handed over as it begins", -1, std::llround(1.0 * rate)},
        {"heard from 1.0 s on", zero + 1.0, std::llround(1.0 * rate)},
        // A player hands its sound over as it is heard; a late tick drains it later.
        {"heard at 0.93 s, drained at 1.0 s", zero + 0.93, std::llround(0.93 * rate)},
        // A tick drains what came since the one before: the hand-over's own moment places it.
        {"unstamped, handed over at 0.97 s as it begins", -1, std::llround(0.97 * rate), 0.97},
        {"unstamped, handed over at 0.97 s", 0, std::llround(0.97 * rate) - 1920, 0.97},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TimedAudioMix mix(rate, 2);
        auto block = AudioBuffer::make(rate, 2, 1920);
        block->timestamp = std::max(c.stamp, 0.0);
        mix.add({}, {block}, 1.0, zero,
                c.stamp < 0 ? TimedAudioMix::Arrival::startsSound : TimedAudioMix::Arrival::endsSound, c.arrived);
        const auto out = mix.take(2.0, true);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->position, c.first);
    }
}

TEST(TimedAudioMix, StampedSoundThatPausedBrieflyResumesWhereItIsHeardAgain) {
    // 0.2 s of sound from 1.0 s, a pause of 0.3 s (well within the room given to sound
    // that only arrives), then sound again from 1.5 s: silence in between, not sound
    // pulled 0.3 s early.
    constexpr double zero = 100.0;
    TimedAudioMix mix(rate, 2);
    for (int k = 0; k < 5; ++k) {
        auto block = constant(rate, 2, 1920, 0.5f);
        std::const_pointer_cast<AudioBuffer>(block)->timestamp = zero + 1.0 + k * tick;
        mix.add({}, {block}, 1.0 + (k + 1) * tick, zero);
    }
    auto later = constant(rate, 2, 1920, 0.25f);
    std::const_pointer_cast<AudioBuffer>(later)->timestamp = zero + 1.5;
    mix.add({}, {later}, 1.5 + tick, zero);
    const auto out = mix.take(3.0, true);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->position, std::llround(1.0 * rate));
    const float* c = out->buffer->channel(0);
    EXPECT_EQ(c[std::llround(0.1 * rate)], 0.5f);
    EXPECT_EQ(c[std::llround(0.35 * rate)], 0.0f) << "the pause is silence";
    EXPECT_EQ(c[std::llround(0.51 * rate)], 0.25f) << "the sound after the pause lies where it was heard";
}

TEST(TimedAudioMix, SourcesOfDifferentCadenceAddUpOnTheClock) {
    TimedAudioMix mix(rate, 2);
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    const auto out = run(mix, 100, [&](int k, double now) {
        mix.add(a, {constant(rate, 2, 1920, 0.25f)}, now);
        // 0.1 s of sound in one block, every 2.5 ticks on average.
        if (k % 5 == 0 || k % 5 == 2) mix.add(b, {constant(rate, 2, 4800, 0.5f)}, now);
    });
    // As long as the clock ran, whatever the cadence.
    EXPECT_NEAR(static_cast<double>(out.size()), 100 * 1920, 1920);
    for (std::size_t i = 24000; i < out.size() - 24000; i += 101) ASSERT_NEAR(out[i], 0.75f, 1e-5) << i;
}

TEST(TimedAudioMix, TheSumIsClampedOnceWhateverTheOrder) {
    for (const auto& order : {std::vector<float>{0.8f, 0.6f, -0.5f}, std::vector<float>{-0.5f, 0.8f, 0.6f}}) {
        TimedAudioMix mix(rate, 1);
        std::vector<QUuid> ids{QUuid::createUuid(), QUuid::createUuid(), QUuid::createUuid()};
        const auto out = run(mix, 10, [&](int, double now) {
            for (std::size_t s = 0; s < ids.size(); ++s) mix.add(ids[s], {constant(rate, 1, 1920, order[s])}, now);
        });
        ASSERT_FALSE(out.empty());
        EXPECT_FLOAT_EQ(out[out.size() / 2], 0.9f);
    }
    TimedAudioMix loud(rate, 1);
    const auto out = run(loud, 5, [&](int, double now) {
        loud.add(QUuid::createUuid(), {constant(rate, 1, 1920, 0.8f)}, now);
        loud.add(QUuid::createUuid(), {constant(rate, 1, 1920, 0.6f)}, now);
    });
    EXPECT_FLOAT_EQ(out[out.size() / 2], 1.0f);
}

TEST(TimedAudioMix, SoundInAnotherRateOrLayoutIsConvertedNotDropped) {
    TimedAudioMix mix(rate, 2);
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    const auto out = run(mix, 50, [&](int, double now) {
        mix.add(a, {constant(rate, 2, 1920, 0.25f)}, now);
        mix.add(b, {constant(44100, 1, 1764, 0.25f)}, now);
    });
    EXPECT_NEAR(static_cast<double>(out.size()), 50 * 1920, 1920);
    EXPECT_NEAR(out[out.size() / 2], 0.5f, 0.01f);
}

TEST(TimedAudioMix, ASilentStretchIsSilenceAndSoundResumesOnTime) {
    TimedAudioMix mix(rate, 1);
    const auto out = run(mix, 100, [&](int k, double now) {
        // Sound for the first second, nothing for a second, then sound again.
        if (k <= 25 || k > 50) mix.add({}, {constant(rate, 1, 1920, 0.5f)}, now);
    });
    ASSERT_EQ(out.size(), 100u * 1920);
    EXPECT_FLOAT_EQ(out[10 * 1920], 0.5f);
    EXPECT_FLOAT_EQ(out[37 * 1920], 0.0f);
    // The block of tick 51 ends where it arrived, at 51 ticks; it starts at 50.
    EXPECT_FLOAT_EQ(out[50 * 1920 - 1], 0.0f);
    EXPECT_FLOAT_EQ(out[50 * 1920], 0.5f);
    EXPECT_FLOAT_EQ(out[99 * 1920], 0.5f);
}

TEST(TimedAudioMix, SoundThatRunsFarAheadIsLetGoRatherThanDrifting) {
    TimedAudioMix mix(rate, 1);
    std::int64_t first = -1;
    const auto out = run(
        mix, 100,
        [&](int, double now) {
            // Twice real time: the source's place is pulled back to the clock each
            // time it runs half a second ahead.
            mix.add({}, {constant(rate, 1, 3840, 0.5f)}, now);
        },
        true, &first);
    // Never further ahead of the clock than the tolerance (twice real time would
    // reach 8 s).
    EXPECT_LE(static_cast<std::int64_t>(out.size()) + first,
              std::llround((100 * tick + TimedAudioMix::defaultToleranceSeconds) * rate));
    EXPECT_FLOAT_EQ(out[out.size() / 2], 0.5f);
}

TEST(TimedAudioMix, AShortPauseDoesNotSilenceASourceForGood) {
    TimedAudioMix mix(rate, 1);
    const auto out = run(mix, 100, [&](int k, double now) {
        // A pause longer than the cushion but shorter than the tolerance.
        if (k <= 25 || k > 33) mix.add({}, {constant(rate, 1, 1920, 0.5f)}, now);
    });
    ASSERT_EQ(out.size(), 100u * 1920);
    EXPECT_FLOAT_EQ(out[30 * 1920], 0.0f);
    for (int k = 40; k < 100; k += 7) EXPECT_FLOAT_EQ(out[k * 1920 + 5], 0.5f) << k;
}

TEST(TimedAudioMix, UnstampedSoundThatKeepsLandingAwayFromItsArrivalIsMovedThereOnce) {
    // A source makes one 1920-frame block a tick (block k is complete at tick k + 1) and
    // hands block k over at tick `at(k)`. Every sample carries its own number, so where
    // block 120 came out and whether anything was lost on the way can be read off.
    struct Case {
        const char* what;
        std::function<int(int)> at;
        double shift;  // where block 120 belongs, after its making, in seconds
        int cuts;      // places where sound was let go
        int gaps;      // silences put in
        int inPlace;   // the first block already where block 120 is
    };
    const Case cases[] = {
        // Held up 0.2 s while its first blocks were placed, then catching up two blocks
        // a tick: placed 0.2 s late, each block after the last, for good. Once it keeps
        // pace again (block 16, tick 17) its sound is moved back within a third of a second.
        {"a late start caught up in a burst", [](int k) { return k <= 5 ? 11 : std::max(k + 1, 11 + (k - 4) / 2); },
         0.0, 1, 0, 26},
        // A path that grows 0.2 s slower for good: placed 0.2 s before it arrives.
        {"a path grown slower", [](int k) { return k < 20 ? k + 1 : k + 6; }, 0.2, 0, 1, 120},
        // Its first block came at once, every later one 0.2 s slower: placed early from
        // its start, it is moved where it arrives once, as a path grown slower is.
        {"a first block faster than the rest", [](int k) { return k == 0 ? 1 : k + 6; }, 0.2, 0, 1, 100},
        // Every third block a tick late, joined to the next: nothing to mend.
        {"uneven but keeping pace", [](int k) { return k % 3 == 1 ? k + 2 : k + 1; }, 0.0, 0, 0, 0},
    };
    constexpr int frames = 1920;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TimedAudioMix mix(rate, 1);
        int next = 0;  // the next block to hand over
        std::int64_t first = -1;
        const auto out = run(
            mix, 200,
            [&](int k, double now) {
                std::vector<AudioBufferPtr> blocks;
                for (; c.at(next) == k; ++next) {
                    auto b = AudioBuffer::make(rate, 1, frames);
                    for (int i = 0; i < frames; ++i)
                        b->channel(0)[i] = static_cast<float>((next * frames + i + 1) * 1e-6);
                    blocks.push_back(std::move(b));
                }
                if (!blocks.empty()) mix.add({}, blocks, now);
            },
            true, &first);
        for (int block : {c.inPlace, 120}) {
            // Resampled (live sound is held to the clock, stretched a little), the samples
            // lie between the numbered ones: the first within half a step.
            const float marker = static_cast<float>((block * frames + 1) * 1e-6);
            const auto found =
                std::find_if(out.begin(), out.end(), [&](float v) { return std::abs(v - marker) <= 0.5e-6f; });
            ASSERT_NE(found, out.end()) << block;
            const std::int64_t place = first + (found - out.begin());
            EXPECT_NEAR(place, block * frames + c.shift * rate, TimedAudioMix::leadLimitSeconds * rate) << block;
        }
        // Sound is numbered from 1, so silence is 0.
        int cuts = 0, gaps = 0;
        std::optional<float> before;
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (out[i] == 0.0f) {
                if (before && i > 0 && out[i - 1] != 0.0f) ++gaps;
                continue;
            }
            // A step of one number, within what the resampler's arithmetic leaves at these
            // values; a cut or a repeat is a whole number away.
            if (before && std::abs(out[i] - *before - 1e-6f) > 4e-7f) ++cuts;
            before = out[i];
        }
        EXPECT_EQ(cuts, c.cuts);
        EXPECT_EQ(gaps, c.gaps);
    }
}

TEST(TimedAudioMix, UnstampedSoundPlacedALittleLateByItsFirstBlockComesBackToItsArrivals) {
    // A tick's block handed over 10 ms after it is complete, every tick, but the first
    // one 8 ms later still: each block after it, joined to the one before, lands 8 ms
    // later than it arrives, within the jitter the mix lets be. Every hand-over says so,
    // so the sound moves back, once, to where its blocks arrive.
    constexpr int frames = 1920;
    constexpr int firstTick = 10;
    TimedAudioMix mix(rate, 1);
    std::int64_t first = -1;
    const auto out = run(
        mix, 200,
        [&](int k, double now) {
            if (k < firstTick) return;
            const int block = k - firstTick;
            auto b = AudioBuffer::make(rate, 1, frames);
            for (int i = 0; i < frames; ++i) b->channel(0)[i] = static_cast<float>((block * frames + i + 1) * 1e-6);
            const double arrived = now - 0.010 + (block == 0 ? 0.008 : 0.0);
            mix.add({}, {b}, now, std::nullopt, TimedAudioMix::Arrival::endsSound, arrived);
        },
        true, &first);
    const int block = 120;
    const float marker = static_cast<float>((block * frames + 1) * 1e-6);
    const auto found = std::find(out.begin(), out.end(), marker);
    ASSERT_NE(found, out.end());
    const std::int64_t place = first + (found - out.begin());
    const auto arrivedEnd = std::llround(((block + firstTick) * tick - 0.010) * rate);
    EXPECT_NEAR(place, arrivedEnd - frames, 0.001 * rate);
}

// A player that falls a second behind hands its sound over as it is heard, stamped with
// places the mix gave out long ago: the sound goes where it arrives, unbroken, not
// dropped; once the player is back on time its stamps place it again.
TEST(TimedAudioMix, StampedSoundThatComesTooLateForItsStampGoesWhereItArrives) {
    constexpr double zero = 100.0;
    TimedAudioMix mix(rate, 1);
    const auto stamped = [](float level, double stamp) {
        auto block = constant(rate, 1, 1920, level);
        std::const_pointer_cast<AudioBuffer>(block)->timestamp = zero + stamp;
        return block;
    };
    const auto out = run(mix, 150, [&](int k, double now) {
        if (k <= 25)  // on time: stamped with the tick it is heard in
            mix.add({}, {stamped(0.5f, now - tick)}, now, zero);
        else if (k <= 100)  // held up: the same sound, a second late for its stamps
            mix.add({}, {stamped(0.25f, now - tick - 1.0)}, now, zero);
        else  // on time again
            mix.add({}, {stamped(0.125f, now - tick)}, now, zero);
    });
    const auto at = [&](double seconds) { return out.at(static_cast<std::size_t>(std::llround(seconds * rate))); };
    EXPECT_EQ(at(0.5), 0.5f);
    for (double t = 1.2; t < 3.9; t += 0.1) ASSERT_EQ(at(t), 0.25f) << t << " s: the late sound is kept";
    EXPECT_EQ(at(5.0), 0.125f) << "back on its stamps";
}

TEST(TimedAudioMix, NothingComesOutBeforeTheFirstSoundAndLateSoundIsDropped) {
    TimedAudioMix mix(rate, 1);
    EXPECT_FALSE(mix.take(1.0));
    EXPECT_FALSE(mix.hasStarted());
    mix.add({}, {constant(rate, 1, 4800, 0.5f)}, 1.0);
    auto block = mix.take(1.0, true);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->position, 48000 - 4800);
    EXPECT_EQ(block->buffer->frameCount(), 4800);
    // A source that only now hands over sound for a place already given out.
    const QUuid late = QUuid::createUuid();
    mix.add(late, {constant(rate, 1, 9600, 0.25f)}, 1.05);
    block = mix.take(1.05, true);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->position, 48000);
    EXPECT_EQ(block->buffer->frameCount(), 2400);
}


// A live device whose clock drifts from the show's, handing over uneven blocks that a
// tick drains as the recording does (the device says nothing of when they came, so
// each counts as arrived at the tick), for five minutes of show time. Its sound reaches
// the recording whole: no silence put in, no sample dropped or repeated (the counter
// read back steps by 1, within what a stretch of at most half a percent makes of it),
// its place against the clock steady within a frame, sound as long as the picture
// within a frame, and the steering has learnt the drift.
TEST(TimedAudioMixDrift, ALiveDevicesDriftIsTakenUpWithoutAHoleOrADrop) {
    constexpr double seconds = 300.0;
    constexpr double frame = 1.0 / 25;
    for (const double ppm : {-1000.0, -300.0, -35.0, 35.0, 300.0, 1000.0}) {
        SCOPED_TRACE(testing::Message() << ppm << " ppm");
        DriftingDevice device(ppm);
        TimedAudioMix mix(rate, 2);
        const QUuid mic = QUuid::createUuid();
        CounterReader reader(ppm);
        std::optional<std::int64_t> first;
        std::int64_t given = 0;
        std::mt19937 jitter(11);
        std::uniform_real_distribution<double> late(0.0, 0.006);
        const auto give = [&](std::optional<TimedAudioMix::Block> block) {
            if (!block) return;
            if (!first) first = block->position;
            EXPECT_EQ(block->position, *first + given) << "blocks must join";
            given += block->buffer->frameCount();
            reader.feed(block->buffer->channel(0), block->buffer->frameCount());
        };
        const int ticks = static_cast<int>(seconds / frame);
        for (int k = 1; k <= ticks; ++k) {
            const double now = k * frame + late(jitter);
            if (auto blocks = device.due(now); !blocks.empty()) mix.add(mic, blocks, now);
            give(mix.take(now));
        }
        // The resampler's last few samples, filtered against the end of the sound, are
        // not the counter's.
        if (auto last = mix.take(seconds, true)) {
            given += last->buffer->frameCount();
            reader.feed(last->buffer->channel(0), std::max(0, last->buffer->frameCount() - 32));
        }
        EXPECT_EQ(reader.silentRuns(), 0) << "longest " << reader.longestSilence() << " samples";
        EXPECT_EQ(reader.breaks(), 0) << "largest step error " << reader.largestStepError();
        EXPECT_EQ(mix.correctionTotals().count, 0);
        // Where the device's samples lie against the clock stays within a frame.
        EXPECT_LT(reader.latest() - reader.earliest(), frame * rate)
            << reader.earliest() << " to " << reader.latest() << " samples";
        // The sound runs up to the end of the show's time, within a frame.
        ASSERT_TRUE(first);
        EXPECT_NEAR(static_cast<double>(*first + given), seconds * rate, frame * rate);
        // The stretch that holds it: the device's drift, the other way.
        EXPECT_NEAR(mix.learntDrift(mic) * 1e6, -ppm / (1 + ppm * 1e-6), 50.0);
    }
}

// A device whose deliveries swing by tens of milliseconds (held up 45 ms at once, made up
// over the next 22 s), as a sound server's capture was seen to do, loses not a sample
// and has nothing put in: the swing is no jump, and the steering rides it out, the sound
// kept within the jump limit of where it lay.
TEST(TimedAudioMixDrift, DeliveriesThatSwingTensOfMillisecondsMoveNothing) {
    constexpr double seconds = 300.0;
    constexpr double frame = 1.0 / 25;
    for (const double ppm : {-300.0, 0.0, 300.0}) {
        SCOPED_TRACE(testing::Message() << ppm << " ppm");
        DriftingDevice device(ppm);
        device.swingDeliveries(0.045, 22.0);
        TimedAudioMix mix(rate, 2);
        const QUuid mic = QUuid::createUuid();
        CounterReader reader(ppm);
        for (int k = 1; k <= static_cast<int>(seconds / frame); ++k) {
            const double now = k * frame;
            if (auto blocks = device.due(now); !blocks.empty()) mix.add(mic, blocks, now);
            if (auto block = mix.take(now)) reader.feed(block->buffer->channel(0), block->buffer->frameCount());
        }
        EXPECT_EQ(reader.silentRuns(), 0) << "longest " << reader.longestSilence() << " samples";
        EXPECT_EQ(reader.breaks(), 0) << "largest step error " << reader.largestStepError();
        EXPECT_EQ(mix.correctionTotals().count, 0);
        for (const auto& c : mix.takeCorrections()) ADD_FAILURE() << "moved " << c.frames << " at " << c.at;
        EXPECT_LT(reader.latest() - reader.earliest(), TimedAudioMix::liveJumpLimitSeconds * rate)
            << reader.earliest() << " to " << reader.latest() << " samples";
    }
}

// A device that stops delivering for half a second and loses that sound (it restarted)
// leaves one hole in the recording, as long as the stop, counted once; the sound after it
// is whole again.
TEST(TimedAudioMixDrift, ADeviceThatStopsForHalfASecondLeavesOneHoleCountedOnce) {
    constexpr double frame = 1.0 / 25;
    DriftingDevice device(35.0);
    device.stallBetween(20.0, 20.5);
    TimedAudioMix mix(rate, 2);
    const QUuid mic = QUuid::createUuid();
    CounterReader reader;
    for (int k = 1; k <= 40 * 25; ++k) {
        const double now = k * frame;
        if (auto blocks = device.due(now); !blocks.empty()) mix.add(mic, blocks, now);
        if (auto block = mix.take(now)) reader.feed(block->buffer->channel(0), block->buffer->frameCount());
    }
    EXPECT_EQ(reader.silentRuns(), 1);
    EXPECT_NEAR(static_cast<double>(reader.longestSilence()), 0.5 * rate, 0.05 * rate);
    // The counter jumps once, where the sound comes back.
    EXPECT_LE(reader.breaks(), 1);
    const auto totals = mix.correctionTotals();
    EXPECT_EQ(totals.count, 1);
    EXPECT_NEAR(static_cast<double>(totals.silenceFrames), 0.5 * rate, 0.05 * rate);
    EXPECT_EQ(totals.droppedFrames, 0);
    const auto told = mix.takeCorrections();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told.front().source, mic);
    EXPECT_TRUE(mix.takeCorrections().empty()) << "each correction is told once";
}

} // namespace
} // namespace kalmo::test
