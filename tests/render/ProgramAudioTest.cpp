/*
 * Feeds hand-made sound into the queues of fake inputs and checks what ProgramAudioMixer returns
 * for it at a given clock time. A test adds inputs to the fixture's mixer, chooses Program or
 * boxes, appends buffers and then asks for the next block, in which the waiting sound comes out
 * joined, scaled, converted and summed. Time is the fixture's scheduler, which the tests advance
 * by hand, so a show of two minutes needs no waiting. The membership list, the scaling of a buffer
 * and the meter's level are also checked directly, without a ProgramAudioMixer.
 */
#include "NetoutMixerSupport.h"
#include "NetoutTestSupport.h"
#include "mixer/ProgramAudioLevel.h"
#include "mixer/ProgramAudioMembership.h"
#include "audio/ScaledPCMBuffer.h"
#include "render/ProgramAudioMixer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {

// Inputs are looked up by name, so a test that builds a new mixer half-way also clears byName
// before it uses the same names again.
class ProgramAudio : public MixerFixture {
protected:
    // Returns the fake itself, because the tests append to its queues directly.
    std::shared_ptr<FakeAudioInput> addAudio(const QString& name, InputKind kind) {
        return add(std::make_shared<FakeAudioInput>(name, kind));
    }
    // The result keeps the order of the contributors, and comparing two lists compares that order
    // too. Names make a failure readable where ids would not.
    QStringList members() const {
        QStringList out;
        for (const QUuid& id : ProgramAudioMembership::contributors(*mixer)) out << nameOf(id);
        return out;
    }
    // Changes one slot in a copy of the whole layout and writes it all back, so boxes set by
    // earlier calls stay. The slot must already exist, as nothing here lengthens the list.
    void showInSlot(std::size_t slot, const QString& name, bool enabled = true) {
        auto layout = mixer->pictureInPictures();
        layout[slot].inputID = id(name);
        layout[slot].isEnabled = enabled;
        mixer->setPictureInPictures(layout);
    }
    // Stamped sound (as a player's): it goes out as it comes, so each call gives what
    // was handed over since the one before.
    static std::shared_ptr<AudioBuffer> constant(double rate, int channels, int frames, float value) {
        auto b = audioBuffer(rate, channels, frames, [value](int, int) { return value; });
        // Every buffer made here has the same stamp, so the tests of joining rest on the order of
        // the queue and not on the stamps.
        b->timestamp = 1.0;
        return b;
    }
    // The next call, `seconds` of clock time after the previous one.
    AudioBufferPtr call(ProgramAudioMixer& audio, double seconds) {
        // The clock moves before the request, so the mixer is asked at the end of the interval
        // that the new buffers cover.
        scheduler.advance(seconds);
        return audio.makeProgramAudio(*mixer, scheduler.now());
    }
};

} // namespace

// The kinds are added in mixed order, with Clip between the two devices, so the expected lists
// also show that devices keep their own order and that media in a box comes after them.
TEST_F(ProgramAudio, MembershipFollowsProgramDevicesAndMediaInSlots) {
    addPlain("Cam");
    addAudio("Net", InputKind::ndi);
    addAudio("Dev1", InputKind::audioDevice);
    addAudio("Clip", InputKind::mediaFile);
    addAudio("Dev2", InputKind::audioDevice);
    addAudio("Omt", InputKind::omt);

    struct Case {
        const char* what;
        // Each arrangement chooses the Program input itself, because the loop below resets only
        // mutes and boxes between cases.
        std::function<void()> arrange;
        QStringList expected;
    };
    const std::vector<Case> cases{
        {"a camera on Program: only the devices", [&] { mixer->setProgramInputID(id("Cam")); },
         {"Dev1", "Dev2"}},
        {"a network input on Program comes first", [&] { mixer->setProgramInputID(id("Net")); },
         {"Net", "Dev1", "Dev2"}},
        {"a device on Program is listed once, first", [&] { mixer->setProgramInputID(id("Dev2")); },
         {"Dev2", "Dev1"}},
        {"a muted Program input is no member",
         [&] {
             mixer->setProgramInputID(id("Net"));
             mixer->input(id("Net"))->base()->setMuted(true);
         },
         {"Dev1", "Dev2"}},
        {"a muted device is no member",
         [&] {
             mixer->setProgramInputID(id("Cam"));
             mixer->input(id("Dev1"))->base()->setMuted(true);
         },
         {"Dev2"}},
        {"media on Program and in two slots: once, in the Program place",
         [&] {
             mixer->setProgramInputID(id("Clip"));
             showInSlot(0, "Clip");
             showInSlot(3, "Clip");
         },
         {"Clip", "Dev1", "Dev2"}},
        {"media in a slot follows the devices; disabled slots and network inputs in slots add nothing",
         [&] {
             mixer->setProgramInputID(id("Cam"));
             // Omt is in an enabled box and still must not be listed; Clip is listed because of
             // slot 2 and not because of slot 1, which is off.
             showInSlot(0, "Omt");
             showInSlot(1, "Clip", false);
             showInSlot(2, "Clip");
         },
         {"Dev1", "Dev2", "Clip"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one mixer. Without this reset, Net muted by the fourth case and Dev1 by
        // the fifth would be absent from the later ones.
        for (const auto& in : mixer->inputs()) in->base()->setMuted(false);
        mixer->setPictureInPictures(MixerState::defaultPictureInPictures());
        c.arrange();
        EXPECT_EQ(members(), c.expected);
    }
}

TEST_F(ProgramAudio, ScaledBufferIsTheSameAtUnityAndACopyOtherwise) {
    const AudioBufferPtr b = constant(48000, 2, 16, 0.5f);
    // This compares pointers: at gain 1 the very same buffer comes back and nothing is copied.
    EXPECT_EQ(scaledPCMBuffer(b, 1.0f), b);
    const AudioBufferPtr half = scaledPCMBuffer(b, 0.5f);
    ASSERT_NE(half, b);
    EXPECT_EQ(half->frameCount(), 16);
    EXPECT_FLOAT_EQ(half->channel(1)[15], 0.25f);
    // A gain of zero still gives a buffer of full length, so a silenced source keeps its place in
    // time.
    const AudioBufferPtr silent = scaledPCMBuffer(b, 0.0f);
    EXPECT_EQ(silent->frameCount(), 16);
    EXPECT_FLOAT_EQ(silent->channel(0)[0], 0.0f);
}

TEST_F(ProgramAudio, NoAudioGivesNothingAndOneSourcePassesThroughScaled) {
    ProgramAudioMixer audio;
    auto dev = addAudio("Dev", InputKind::audioDevice);
    // The device is a contributor but has nothing queued, and the result is a null pointer and not
    // a block of silence.
    EXPECT_EQ(audio.makeProgramAudio(*mixer, scheduler.now()), nullptr);
    const AudioBufferPtr b = constant(48000, 2, 480, 0.4f);
    dev->queues.append(b);
    const AudioBufferPtr same = audio.makeProgramAudio(*mixer, scheduler.now());
    ASSERT_TRUE(same);
    ASSERT_EQ(same->frameCount(), 480);
    EXPECT_FLOAT_EQ(same->channel(1)[479], 0.4f) << "unity gain, right format: as it came";
    mixer->setFaderGain(0.5f, id("Dev"));
    // The same buffer object is queued a second time. It must still hold 0.4 after the first pass
    // for the gain of 0.5 to give 0.2.
    dev->queues.append(b);
    // 480 frames at 48 kHz last 10 ms, the same as the step of the clock.
    const AudioBufferPtr scaled = call(audio, 0.010);
    ASSERT_TRUE(scaled);
    EXPECT_FLOAT_EQ(scaled->channel(0)[100], 0.2f);
}

TEST_F(ProgramAudio, BuffersAccumulatedSinceTheLastCallAreJoinedInOrder) {
    ProgramAudioMixer audio;
    auto dev = addAudio("Dev", InputKind::audioDevice);
    // Lengths of 100, 200 and 300 frames give 600 in all, with the joins at frames 100 and 300.
    // The values on both sides of each join show that no buffer was swapped, cut or blended.
    for (int k = 1; k <= 3; ++k) dev->queues.append(constant(48000, 2, 100 * k, 0.1f * k));
    const AudioBufferPtr joined = audio.makeProgramAudio(*mixer, scheduler.now());
    ASSERT_TRUE(joined);
    ASSERT_EQ(joined->frameCount(), 600);
    EXPECT_FLOAT_EQ(joined->channel(1)[99], 0.1f);
    EXPECT_FLOAT_EQ(joined->channel(1)[100], 0.2f);
    EXPECT_FLOAT_EQ(joined->channel(1)[299], 0.2f);
    EXPECT_FLOAT_EQ(joined->channel(1)[300], 0.3f);
}

// A clip's player hands its sound over in its decoder's pieces (1024 frames), which fill
// a 25p tick (1920 frames) only now and then: alone on Program, every piece goes out
// whole, with no silence between them, however the pieces fall against the ticks.
TEST_F(ProgramAudio, StampedSoundAloneGoesOutWholeInItsPlayersPieces) {
    ProgramAudioMixer audio;
    // The input is of the device kind so that it contributes without being put on Program; what
    // makes its sound count as a player's is the stamp from constant().
    auto clip = addAudio("Clip", InputKind::audioDevice);
    std::int64_t handed = 0, given = 0;
    int silent = 0;
    // 250 ticks are ten seconds at 25p. The first three ticks bring two pieces each, 6144 frames
    // in all, and the fourth only one, because its bound of 4 * 1920 - 512 = 7168 is reached
    // exactly. That tick has 1024 new frames, fewer than its 1920.
    for (int tick = 0; tick < 250; ++tick) {
        // The pieces decoded by this tick.
        while (handed < (tick + 1) * 1920 - 512) {
            clip->queues.append(constant(48000, 2, 1024, 0.5f));
            handed += 1024;
        }
        const AudioBufferPtr out = call(audio, 1.0 / 25);
        // A tick may give nothing, and the totals after the loop still show whether any sound was
        // lost.
        if (!out) continue;
        given += out->frameCount();
        // The source is a constant 0.5, so a sample of exactly zero can only be silence that the
        // mixer put in.
        for (int i = 0; i < out->frameCount(); ++i) silent += out->channel(0)[i] == 0.0f;
    }
    EXPECT_EQ(silent, 0);
    // Equal totals mean that nothing was dropped or repeated and that nothing is left waiting
    // after the last tick.
    EXPECT_EQ(given, handed);
}

TEST_F(ProgramAudio, TheMixSumsThenClampsOnceWhateverTheOrderOfTheSources) {
    // Clamping after each addition would depend on the order: 0.8 + 0.8 would stop at 1.0 and end
    // at 0.2 after the -0.8, while a single clamp at the end gives 0.8.
    const std::vector<float> values{0.8f, 0.8f, -0.8f};
    // The order starts sorted, which next_permutation needs to go through all six arrangements
    // before it returns false.
    std::vector<int> order{0, 1, 2};
    std::vector<float> results;
    do {
        // Each order gets a new mixer, because Dev0 to Dev2 are added again under the same names.
        makeMixer();
        byName.clear();
        ProgramAudioMixer audio;
        for (int i : order) {
            auto dev = addAudio(QStringLiteral("Dev%1").arg(i), InputKind::audioDevice);
            // The sources differ in length too: the mix is as long as the longest.
            dev->queues.append(constant(48000, 2, 480 + 10 * i, values[static_cast<std::size_t>(i)]));
        }
        // The sources are 480, 490 and 500 frames long. Frame 485 therefore has 0.8 - 0.8 = 0, and
        // frame 495 has only the -0.8 of the last one.
        const AudioBufferPtr mix = audio.makeProgramAudio(*mixer, scheduler.now());
        ASSERT_TRUE(mix);
        EXPECT_EQ(mix->frameCount(), 500);
        EXPECT_FLOAT_EQ(mix->channel(0)[0], 0.8f) << "0.8 + 0.8 - 0.8, clamped once";
        EXPECT_FLOAT_EQ(mix->channel(0)[485], 0.0f) << "the two longer ones";
        EXPECT_FLOAT_EQ(mix->channel(0)[495], -0.8f) << "only the longest is left";
        results.push_back(mix->channel(1)[0]);
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(results.size(), 6u);

    // Two loud sources saturate instead of wrapping.
    const AudioBufferPtr a = constant(48000, 1, 4, 0.8f);
    // The same buffer given twice counts twice: 1.6 before the clamp, 1.0 after it.
    const AudioBufferPtr sum = ProgramAudioMixer::mixBuffers({a, a});
    EXPECT_FLOAT_EQ(sum->channel(0)[0], 1.0f);
}

TEST_F(ProgramAudio, ASourceInAnotherRateOrLayoutIsConvertedNotDropped) {
    ProgramAudioMixer audio;
    auto music = std::make_shared<FakeAudioSource>();
    // The music is not an input of the mixer. It is registered beside the inputs under an id of
    // its own and contributes whatever is on Program.
    mixer->setStandaloneAudioContributors({{QUuid::createUuid(), music}});
    auto net = addAudio("Net", InputKind::ndi);
    mixer->setProgramInputID(id("Net"));
    // The network input sends 44.1 kHz mono, the music is 48 kHz stereo.
    net->queues.append(constant(44100, 1, 4410, 0.25f));
    // Both buffers last 100 ms: 4410 frames at 44.1 kHz become 4800 at 48 kHz, so the mix is no
    // longer than the music alone.
    music->queues.append(constant(48000, 2, 4800, 0.25f));
    const AudioBufferPtr mix = audio.makeProgramAudio(*mixer, scheduler.now());
    ASSERT_TRUE(mix);
    EXPECT_EQ(mix->sampleRate(), 48000);
    EXPECT_EQ(mix->channelCount(), 2);
    EXPECT_EQ(mix->frameCount(), 4800);
    // 0.25 from each source makes 0.5, and a dropped source would leave 0.25. The check is on both
    // channels because the mono source has to reach each of them at full level. The tolerance
    // allows for the rate conversion.
    for (int c = 0; c < 2; ++c) EXPECT_NEAR(mix->channel(c)[2000], 0.5f, 0.01f) << "both sources are heard";
}

TEST_F(ProgramAudio, TheNetworkOutputsDrainTheirOwnQueue) {
    ProgramAudioMixer audio;
    auto dev = addAudio("Dev", InputKind::audioDevice);
    const AudioBufferPtr first = constant(48000, 2, 100, 0.1f);
    const AudioBufferPtr second = constant(48000, 2, 100, 0.2f);
    dev->queues.append(first);
    dev->queues.append(second);
    // The recorder drains while it records; the network outputs still get every buffer.
    EXPECT_EQ(dev->drainAudioBuffers(AudioConsumer::recording).size(), 2u);
    // Both buffers of 100 frames come out although the recording consumer has already drained
    // them, since each consumer has its own queue.
    const AudioBufferPtr out = audio.makeProgramAudio(*mixer, scheduler.now());
    ASSERT_TRUE(out);
    EXPECT_EQ(out->frameCount(), 200);
    EXPECT_EQ(dev->queues.queuedCount(AudioConsumer::networkOutputs), 0u);
    EXPECT_EQ(dev->queues.queuedCount(AudioConsumer::stream), 2u) << "the stream's queue is left alone";
}

TEST_F(ProgramAudio, AnInputJoiningProgramBringsNoBacklog) {
    ProgramAudioMixer audio;
    auto net = addAudio("Net", InputKind::ndi);
    addPlain("Cam");
    mixer->setProgramInputID(id("Cam"));
    net->queues.append(constant(48000, 2, 480, 0.9f));  // heard while off Program
    // This request is made while Net is off Program, with its 0.9 buffer waiting. If that buffer
    // were still there after the join, the next request would give 960 frames starting at 0.9.
    EXPECT_EQ(audio.makeProgramAudio(*mixer, scheduler.now()), nullptr);
    mixer->setProgramInputID(id("Net"));
    const AudioBufferPtr fresh = constant(48000, 2, 480, 0.3f);
    net->queues.append(fresh);
    const AudioBufferPtr out = audio.makeProgramAudio(*mixer, scheduler.now());
    ASSERT_TRUE(out);
    ASSERT_EQ(out->frameCount(), 480);
    EXPECT_FLOAT_EQ(out->channel(0)[0], 0.3f) << "only the sound of the moment it joined";
}

// The level is the loudest buffer's RMS times 2.24, at most 1, or 0.6 of the previous level when
// that is higher. For RMS 0.01 after full scale that is 0.0224 against 0.6, so 0.6 wins.
TEST(ProgramMeterLevel, FollowsTheLoudestBufferAtOnceAndFallsBySixTenths) {
    // The RMS of a constant signal is the constant itself.
    const auto rms = [](float value) { return audioBuffer(48000, 2, 480, [value](int, int) { return value; }); };
    // The sine runs through about 38 periods, so its RMS is close to 0.707. Times 2.24 that is
    // about 1.58, which the meter limits to 1.
    auto sine = audioBuffer(48000, 1, 4800, [](int, int i) { return static_cast<float>(std::sin(i * 0.05)); });
    // A buffer without frames has no mean to take; it must count as silence, so 0.5 falls to 0.3.
    auto empty = AudioBuffer::make(48000, 2, 0);
    struct Case {
        const char* what;
        std::vector<AudioBufferPtr> buffers;
        float previous;
        float level;
    };
    for (const Case& c : std::vector<Case>{
             {"RMS 0.1 gives 0.224", {rms(0.1f)}, 0.0f, 0.224f},
             {"the loudest buffer counts", {rms(0.05f), rms(0.1f)}, 0.0f, 0.224f},
             {"a full-scale sine reads 1", {sine}, 0.0f, 1.0f},
             {"silence after full scale", {}, 1.0f, 0.6f},
             {"and again", {}, 0.6f, 0.36f},
             {"a quiet buffer does not pull the level down faster", {rms(0.01f)}, 1.0f, 0.6f},
             {"a buffer of no frames", {empty}, 0.5f, 0.3f},
         }) {
        EXPECT_NEAR(nextProgramMeterLevel(c.buffers, c.previous), c.level, 1e-5f) << c.what;
    }
}

namespace {

// A device that captures at its own clock, `ppm` off the show's, and hands its sound over
// in uneven blocks of 5 to 40 ms at uneven moments: a steady tone on one channel.
struct TimedDevice {
    std::shared_ptr<FakeAudioInput> input;
    // Parts per million, positive when the device is faster than the show: at 1000 it captures
    // 48048 frames a second in place of 48000.
    double ppm = 0;
    double frequency = 440;
    int channel = 0;           // the channel its tone is on; the other stays silent
    double stallAt = -1;       // it hands nothing over for stallSeconds from here
    double stallSeconds = 0;
    std::int64_t captured = 0; // frames captured so far (its own clock)
    // Seconds since the start of the case, not scheduler time; t0 is added where the clock is
    // moved.
    double nextAt = 0;         // when its next block is handed over
    int nextFrames = 0;
};

struct ClockedCase {
    const char* name;
    double ppm;          // the first device's drift
    FrameRate rate;      // the outputs' tick
    double stallSeconds; // the first device hands nothing over for this long, at 60 s
};

// A run of at least this many frames near zero inside a tone is a hole.
constexpr int holeFrames = 8;

// The silent runs in one channel of the output, from its first sound on.
std::vector<std::pair<std::int64_t, int>> silentRuns(const std::vector<float>& samples) {
    // A tone of 440 Hz at 0.5 changes by about 0.029 a frame where it crosses zero, so it stays
    // under 1e-3 for one frame at most, and eight frames in a row cannot be part of the tone.
    std::vector<std::pair<std::int64_t, int>> runs;
    std::int64_t i = 0;
    const auto n = static_cast<std::int64_t>(samples.size());
    while (i < n && std::fabs(samples[static_cast<std::size_t>(i)]) < 1e-3f) ++i;
    std::int64_t start = -1;
    // The loop goes one step past the end so that a run still open there is closed. Such a run is
    // then left out by i < n, because silence at the very end is not a hole inside the tone.
    for (; i <= n; ++i) {
        const bool quiet = i < n && std::fabs(samples[static_cast<std::size_t>(i)]) < 1e-3f;
        if (quiet && start < 0) start = i;
        if (!quiet && start >= 0) {
            if (i - start >= holeFrames && i < n) runs.emplace_back(start, static_cast<int>(i - start));
            start = -1;
        }
    }
    return runs;
}

} // namespace

// Two devices on Program, one drifting, both handing over uneven blocks, read as the
// outputs' tick reads them: each one's sound goes out whole, and the output keeps the
// tick's clock.
TEST_F(ProgramAudio, LiveSourcesGoOutWholeAtTheOutputsClockWhateverTheirBlocksAndDrift) {
    const std::vector<ClockedCase> cases{
        {"slow 1000 ppm", -1000, FrameRate::p25, 0},  {"slow 300 ppm", -300, FrameRate::p25, 0},
        {"steady", 0, FrameRate::p30, 0},             {"fast 300 ppm", 300, FrameRate::p25, 0},
        {"fast 1000 ppm", 1000, FrameRate::p50, 0},   {"stall of half a second", 300, FrameRate::p25, 0.5},
    };
    // Long enough for the drift to show: at 1000 ppm the device gains or loses 0.12 s, or 5760
    // frames, against the tick.
    constexpr double showSeconds = 120.0;
    for (const ClockedCase& c : cases) {
        SCOPED_TRACE(c.name);
        makeMixer();
        byName.clear();
        ProgramAudioMixer audio;
        // The fixed seed, renewed for each case, makes the blocks and delays the same on every run
        // with the same standard library.
        std::mt19937 random(7);
        std::uniform_int_distribution<int> blockMs(5, 40);
        std::uniform_real_distribution<double> lateBy(0.0, 0.004);
        std::vector<TimedDevice> devices(2);
        // In the cases without a stall stallSeconds is 0, so the interval starting at 60 s is
        // empty and no block falls into it.
        devices[0] = {addAudio("Drifting", InputKind::audioDevice), c.ppm, 440, 0, 60.0, c.stallSeconds};
        devices[1] = {addAudio("Steady", InputKind::audioDevice), 0, 1000, 1};
        // 48 frames are one millisecond, so blocks have 240 to 1920 frames.
        for (auto& d : devices) d.nextFrames = 48 * blockMs(random);
        // A block can be handed over only once its last frame is captured, at the device's own
        // rate: 960 frames take 20 ms at 0 ppm and about 19.98 ms at +1000 ppm.
        for (auto& d : devices) d.nextAt = d.nextFrames / (48000.0 * (1 + d.ppm * 1e-6));

        const double period = 1.0 / framesPerSecond(c.rate);
        const double t0 = scheduler.now();  // the cases follow one another on the clock
        std::vector<float> left, right;
        double firstCall = -1, lastCall = 0;
        double held = 0;
        for (int tick = 1; tick * period <= showSeconds; ++tick) {
            const double callAt = tick * period + lateBy(random);
            // The blocks handed over before this tick, in order of their moments.
            for (;;) {
                // Takes the earliest block of either device that is due, so that the clock moves
                // forward through the handovers in order.
                TimedDevice* next = nullptr;
                for (auto& d : devices)
                    if (d.nextAt <= callAt && (!next || d.nextAt < next->nextAt)) next = &d;
                if (!next) break;
                TimedDevice& d = *next;
                // The phase comes from the count of captured frames, so the tone runs on smoothly
                // from block to block and a quiet run in the output is not made here. Unlike the
                // buffers of constant(), these are given no stamp.
                auto block = audioBuffer(48000, 2, d.nextFrames, [&d](int ch, int i) {
                    if (ch != d.channel) return 0.0f;
                    const double k = static_cast<double>(d.captured + i);
                    return static_cast<float>(0.5 * std::sin(2 * M_PI * d.frequency * k / 48000.0));
                });
                // Capture goes on during a stall; the blocks of that time are lost and not handed
                // over late.
                d.captured += d.nextFrames;
                const bool stalled = d.stallAt >= 0 && d.nextAt >= d.stallAt && d.nextAt < d.stallAt + d.stallSeconds;
                if (!stalled) d.input->queues.append(block);
                scheduler.advance(std::max(0.0, t0 + d.nextAt - scheduler.now()));
                d.nextFrames = 48 * blockMs(random);
                // The due time comes from the total captured, and the random delay is added to it
                // afresh, so delays do not build up while drift does.
                const double due = static_cast<double>(d.captured + d.nextFrames) / (48000.0 * (1 + d.ppm * 1e-6));
                d.nextAt = std::max(d.nextAt, due + lateBy(random));
            }
            scheduler.advance(std::max(0.0, t0 + callAt - scheduler.now()));
            const AudioBufferPtr out = audio.makeProgramAudio(*mixer, scheduler.now());
            if (out) {
                // The sound of the first block began its own length before the call, so the span
                // up to lastCall is the time that the whole output should cover.
                if (firstCall < 0) firstCall = scheduler.now() - out->duration();
                lastCall = scheduler.now();
                ASSERT_EQ(out->channelCount(), 2);
                left.insert(left.end(), out->channel(0), out->channel(0) + out->frameCount());
                right.insert(right.end(), out->channel(1), out->channel(1) + out->frameCount());
                held = std::max(held, audio.heldSeconds());
            }
        }
        ASSERT_GT(firstCall, -1);
        // As long as the clock time it covers, within a frame.
        const double given = static_cast<double>(left.size()) / 48000.0;
        // The tolerance is one tick, 40 ms at 25p. Following the clock of a device that is off by
        // 1000 ppm would miss it by 120 ms.
        EXPECT_NEAR(given, lastCall - firstCall, period);
        EXPECT_LT(held, ProgramAudioMixer::cushionSeconds + 0.030) << "the FIFO stays small";
        // Each device has a channel of its own, so a hole can be traced to the device that caused
        // it.
        const auto drifting = silentRuns(left);
        const auto steady = silentRuns(right);
        EXPECT_TRUE(steady.empty()) << steady.size() << " holes in the steady source, the first at frame "
                                    << (steady.empty() ? 0 : steady.front().first);
        if (c.stallSeconds > 0) {
            ASSERT_EQ(drifting.size(), 1u) << "the stall is one hole";
            // Whole blocks of up to 40 ms are lost, so the hole cannot match the half second
            // exactly.
            EXPECT_NEAR(drifting.front().second / 48000.0, c.stallSeconds, 0.1);
            EXPECT_EQ(audio.jumpCount(), 1u) << "and one jump";
        } else {
            EXPECT_TRUE(drifting.empty()) << drifting.size() << " holes in the drifting source, the first at frame "
                                          << (drifting.empty() ? 0 : drifting.front().first);
            EXPECT_EQ(audio.jumpCount(), 0u);
        }
        std::printf("%s: most held %.1f ms, jumps %llu\n", c.name, held * 1000,
                    static_cast<unsigned long long>(audio.jumpCount()));
    }
}
