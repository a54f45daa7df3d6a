/*
 * Drives the output broadcaster by hand: a test sets switches on the mixer, moves the scheduler's
 * time and calls tick, which starts or drops senders and asks the fake renderer for pictures. A
 * render runs off the main thread, so drainQueues has to let it end and runPending has to take in
 * its completion before the output counts as free again. What went out is read back through
 * loopback receivers, where the colour of a picture tells which output it came from. Tests that
 * start the clock run on real time and therefore wait, poll or sleep.
 */
#include "NetoutMixerSupport.h"
#include "NetoutTestSupport.h"
#include "sources/NDIReceiver.h"
#include "platform/NetworkTestSupport.h"
#include "platform/omt/Discovery.h"
#include "render/NDIOutputBroadcaster.h"
#include "render/NDISender.h"
#include "render/OMTSender.h"
#include "render/OutputClock.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace kalmo;
using namespace kalmo::test;

namespace {

// Paints output n in a colour of its own; an output can be held back so that its
// render stays in flight until the test lets it go.
class FakeOutputRenderer final : public OutputFrameRenderer {
public:
    OutputRenderSize outputRenderSize(int output, const MixerState&) const override {
        const auto it = sizes.find(output);
        return it == sizes.end() ? OutputRenderSize{64, 36} : it->second;
    }
    Rasterizer renderBusForOutput(int output, const MixerState&, OutputRenderSize size) override {
        // Counted before the blank check, so this is how often a picture was asked for, not how
        // often one was made.
        ++composed[output];
        // An empty rasterizer says that the bus has nothing to show.
        if (blank.count(output)) return {};
        std::shared_future<void> gate;
        if (const auto it = gates.find(output); it != gates.end()) {
            gate = it->second;  // holds back this one render
            // A gate serves one render: the next one for this output runs freely unless the test
            // sets another.
            gates.erase(it);
        }
        const auto redIt = red.find(output);
        const std::uint8_t r = redIt == red.end() ? 7 : redIt->second;
        // Everything is captured by value because the closure runs later on another thread, while
        // the test may already be changing the maps. A new red therefore reaches later renders
        // only, not one in flight.
        return [output, size, gate, r] {
            if (gate.valid()) gate.wait();
            // Outputs 1 to 5 give 40 to 200, which fits a byte. Output 2, for example, has 80 in
            // the first byte and 255 - 80 = 175 in the second.
            const auto v = static_cast<std::uint8_t>(40 * output);
            return solidFrame(size.width, size.height, v, static_cast<std::uint8_t>(255 - v), r);
        };
    }
    // Render requests per output number. Reading an output that was never asked for with [] gives
    // 0.
    std::map<int, int> composed;
    // The red of an output's pictures from now on (7 unless given).
    std::map<int, std::uint8_t> red;
    std::map<int, OutputRenderSize> sizes;
    std::set<int> blank;
    std::map<int, std::shared_future<void>> gates;
};

// Fixture with one broadcaster configured on the fixture's mixer but with its clock stopped, so
// nothing is sent until a test ticks it or starts the clock.
class Broadcaster : public MixerFixture {
protected:
    Broadcaster() {
        renderer = std::make_shared<FakeOutputRenderer>();
        broadcaster = std::make_unique<NDIOutputBroadcaster>(scheduler, renderer);
        broadcaster->configure(mixer.get());
    }
    // Ends the broadcaster first, while the renderer, ndiOn and the base fixture's mixer and
    // scheduler still exist.
    ~Broadcaster() override { broadcaster.reset(); }

    // Reads the switches, changes one and writes them all back, so the other outputs keep theirs.
    // The number is not checked, which lets a test set entries outside 1 to 5.
    void setNDI(int n, bool on) {
        auto flags = mixer->outputNDIEnabled();
        flags[n] = on;
        mixer->setOutputNDIEnabled(flags);
    }
    void setOMT(int n, bool on) {
        auto flags = mixer->outputOMTEnabled();
        flags[n] = on;
        mixer->setOutputOMTEnabled(flags);
    }
    // A frame period on, a tick, then the renders it queued and their completions.
    void tickAndSettle() {
        // Time moves before the tick, so the tick sees a gap of exactly one period and is not
        // late. The last two calls must stay in this order: the completion exists only once the
        // render has ended, and without it the next tick would skip the output.
        scheduler.advance(broadcaster->clockPeriod());
        broadcaster->tick();
        broadcaster->drainQueues();
        scheduler.runPending();
    }
    // May be opened before the output has a sender: tests do so ahead of the first tick to catch
    // its packets from the start.
    std::shared_ptr<LoopbackNetwork::Receiver> ndiReceiver(int n) {
        return ndi::network().openReceiver(ndi::fullSourceName(NDIOutputBroadcaster::outputName(n)), true, true);
    }

    NdiStarted ndiOn;
    std::shared_ptr<FakeOutputRenderer> renderer;
    std::unique_ptr<NDIOutputBroadcaster> broadcaster;
};

} // namespace

TEST_F(Broadcaster, SendersFollowTheSwitchesOnTheNextTick) {
    setNDI(3, true);
    EXPECT_FALSE(broadcaster->ndiSender(3)) << "nothing happens before a tick";
    tickAndSettle();
    ASSERT_TRUE(broadcaster->ndiSender(3));
    EXPECT_EQ(broadcaster->ndiSender(3)->instance().fullName(), ndi::fullSourceName("Kalmo Output 3"));
    EXPECT_FALSE(broadcaster->omtSender(3));
    for (int n : {1, 2, 4, 5}) EXPECT_FALSE(broadcaster->ndiSender(n)) << n;

    setOMT(3, true);
    setOMT(5, true);
    tickAndSettle();
    ASSERT_TRUE(broadcaster->omtSender(5));
    EXPECT_EQ(broadcaster->omtSender(5)->instance().fullAddress(), omt::fullAddress("Kalmo Output 5"));
    EXPECT_EQ(renderer->composed[5], 1) << "an OMT-only output renders too";
    // One render came from the first tick, for NDI alone, and one from the second, for both. A
    // render per sender would have made it 3.
    EXPECT_EQ(renderer->composed[3], 2) << "one render per tick for NDI and OMT together";

    setNDI(3, false);
    tickAndSettle();
    EXPECT_FALSE(broadcaster->ndiSender(3));
    EXPECT_TRUE(broadcaster->omtSender(3));
    // A sender that goes away leaves no fallback reason behind.
    EXPECT_EQ(broadcaster->hxFallbackReasons().count(3), 0u);
    const auto names = ndi::network().sourceNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), ndi::fullSourceName("Kalmo Output 3")), 0)
        << "the source is withdrawn";

    // Switch entries for other numbers are never looked at.
    setNDI(6, true);
    setNDI(0, true);
    tickAndSettle();
    EXPECT_FALSE(broadcaster->ndiSender(6));
    EXPECT_FALSE(broadcaster->ndiSender(0));
}

TEST_F(Broadcaster, AnOutputWhoseRenderIsInFlightIsSkippedButItsAudioIsSent) {
    auto dev = add(std::make_shared<FakeAudioInput>("Dev", InputKind::audioDevice));
    setNDI(1, true);
    std::promise<void> release;
    // Holds the first render until release is set. Until then drainQueues must not be called, as
    // the render it waits for could not end.
    renderer->gates[1] = release.get_future().share();
    auto in = ndiReceiver(1);
    // A device's sound is read at the outputs' clock once it has gathered its cushion.
    dev->queues.append(audioBuffer(48000, 2, 4800, [](int, int) { return 0.1f; }));
    // Starts the render that stays in flight. The 4800 samples queued above are 100 ms of sound,
    // enough for two and a half periods of 40 ms.
    broadcaster->tick();
    EXPECT_TRUE(broadcaster->isRenderingOutput(1));
    LogCapture log("kalmo.NDITiming");
    scheduler.advance(broadcaster->clockPeriod());
    broadcaster->tick();
    EXPECT_EQ(renderer->composed[1], 1) << "skipped while its render is in flight";
    EXPECT_EQ(log.count("output 1: SKIPPED — previous render still in flight"), 1);
    LoopbackPacket audioPacket;
    EXPECT_TRUE(popPacket(*in, LoopbackPacket::Kind::audio, audioPacket)) << "the skipped tick's audio went out";

    release.set_value();
    broadcaster->drainQueues();
    // The render is over, but its completion still waits in the scheduler; the flag changes only
    // when runPending runs it.
    EXPECT_TRUE(broadcaster->isRenderingOutput(1)) << "free only once the main thread took note";
    scheduler.runPending();
    EXPECT_FALSE(broadcaster->isRenderingOutput(1));
    scheduler.advance(broadcaster->clockPeriod());
    broadcaster->tick();
    EXPECT_EQ(renderer->composed[1], 2);
}

TEST_F(Broadcaster, AnOutputWithoutAPictureIsSkippedQuietly) {
    setNDI(2, true);
    renderer->blank.insert(2);
    tickAndSettle();
    EXPECT_FALSE(broadcaster->isRenderingOutput(2));
    // The switch alone starts the sender; it does not wait for a first picture.
    EXPECT_TRUE(broadcaster->ndiSender(2));
}

// An output whose bus loses its picture (its Preview or DSK input cleared) goes on
// sending its last picture at the frame rate, so its receivers see no stall, and those
// periods are no losses. When the bus has a picture again, that one is sent.
TEST_F(Broadcaster, AnOutputWhoseBusHasNothingToShowReSendsItsLastPictureAndCountsNoLoss) {
    const std::string name = NDIOutputBroadcaster::outputName(2);
    auto ndiIn = ndiReceiver(2);
    auto omtIn = omt::network().openReceiver(omt::fullAddress(name), true, true);
    const std::vector<std::pair<const char*, LoopbackNetwork::Receiver*>> receivers = {{"NDI", ndiIn.get()},
                                                                                        {"OMT", omtIn.get()}};
    // Output 2's pictures are B 80, G 175 and the red the renderer was given.
    auto redOf = [](const LoopbackPacket& p) {
        const std::byte* px = p.payloadData();
        return p.payloadSize() >= 4 && std::to_integer<int>(px[0]) == 80 && std::to_integer<int>(px[1]) == 175
                   ? std::to_integer<int>(px[2])
                   : -1;
    };
    setNDI(2, true);
    setOMT(2, true);
    tickAndSettle();
    LoopbackPacket p;
    for (const auto& [kind, in] : receivers) {
        ASSERT_TRUE(popPacket(*in, LoopbackPacket::Kind::video, p)) << kind;
        EXPECT_EQ(redOf(p), 7) << kind;
    }

    renderer->blank.insert(2);
    tickAndSettle();
    // Taken after the first empty period, so that only losses during the twelve periods below
    // would show. The receivers are emptied next, so that each later pop belongs to its own
    // period.
    const std::int64_t lostBefore = broadcaster->outputLosses(2).total();
    for (const auto& [kind, in] : receivers)
        while (in->pop(p, std::chrono::milliseconds(0)) == LoopbackNetwork::PopResult::packet) {}
    // Twelve periods with nothing on the bus: each receiver gets the last picture each time.
    for (int i = 0; i < 12; ++i) {
        tickAndSettle();
        for (const auto& [kind, in] : receivers) {
            ASSERT_TRUE(popPacket(*in, LoopbackPacket::Kind::video, p)) << kind << " period " << i;
            EXPECT_EQ(redOf(p), 7) << kind << " period " << i;
            EXPECT_EQ(p.frameRateN, 25) << kind;
            EXPECT_EQ(p.frameRateD, 1) << kind;
        }
    }
    // One picture, one empty period before the count and twelve in the loop: 1 + 1 + 12 = 14. The
    // bus is asked every period even while it is empty, which is how a returning picture gets
    // noticed.
    EXPECT_EQ(renderer->composed[2], 14);
    EXPECT_EQ(broadcaster->outputLosses(2).total(), lostBefore) << "nothing counted while the bus was empty";

    renderer->blank.erase(2);
    // A red other than 7 tells the new picture from the last one sent again.
    renderer->red[2] = 9;
    tickAndSettle();
    for (const auto& [kind, in] : receivers) {
        bool newPicture = false;
        // Re-sent pictures may still lie ahead of the new one, so up to 100 packets are read until
        // a red of 9 turns up.
        for (int i = 0; i < 100 && !newPicture && popPacket(*in, LoopbackPacket::Kind::video, p); ++i)
            newPicture = redOf(p) == 9;
        EXPECT_TRUE(newPicture) << kind << ": a picture again";
    }
}

TEST_F(Broadcaster, ASenderThatCannotStartShowsItAndIsLoggedOnce) {
    // Another publisher holds the names of output 2.
    auto ndiBlocker = ndi::Sender::create(NDISender::senderSettings("Kalmo Output 2"));
    auto omtBlocker = omt::Sender::create("Kalmo Output 2", omt::Quality::high);
    ASSERT_TRUE(ndiBlocker && omtBlocker);
    LogCapture log("kalmo.NDITiming");
    setNDI(2, true);
    setOMT(2, true);
    // Counts the signal over the whole test: 1 when both failures appear in the same tick, 2 when
    // NDI recovers, 3 when OMT does. The two further failing ticks add nothing, since the failures
    // stay the same.
    int changes = 0;
    QObject::connect(broadcaster.get(), &NDIOutputBroadcaster::senderFailuresChanged, [&] { ++changes; });
    for (int i = 0; i < 3; ++i) tickAndSettle();
    ASSERT_EQ(broadcaster->senderFailures().count(2), 1u);
    EXPECT_TRUE(broadcaster->senderFailures().at(2).contains(NDIOutputBroadcaster::ndiStartFailedText));
    EXPECT_TRUE(broadcaster->senderFailures().at(2).contains(NDIOutputBroadcaster::omtStartFailedText));
    EXPECT_EQ(log.count("NDI sender could not be started"), 1);
    EXPECT_EQ(log.count("OMT sender could not be started"), 1);
    EXPECT_EQ(changes, 1);

    ndiBlocker.reset();
    // A failed start is tried again by a later tick, so one tick after the name is free is enough
    // and the switch need not be touched.
    tickAndSettle();
    EXPECT_TRUE(broadcaster->ndiSender(2));
    // Compared whole, not with contains: the NDI text must have gone and left the OMT text alone.
    EXPECT_EQ(broadcaster->senderFailures().at(2), NDIOutputBroadcaster::omtStartFailedText);
    omtBlocker.reset();
    tickAndSettle();
    EXPECT_EQ(broadcaster->senderFailures().count(2), 0u);
    EXPECT_EQ(changes, 3);
}

TEST_F(Broadcaster, TheHXFallbackReasonOfASenderIsPublishedForItsOutput) {
    // libx264 cannot encode a 1-pixel-high picture: the encoder does not start.
    renderer->sizes[4] = {64, 1};
    mixer->setNdiUseHX(true);
    setNDI(4, true);
    // The reason may show up only some ticks later, so this polls for up to 200 rounds with 5 ms
    // of real time each, about a second.
    for (int i = 0; i < 200 && !broadcaster->hxFallbackReasons().count(4); ++i) {
        tickAndSettle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(broadcaster->hxFallbackReasons().count(4), 1u);
    EXPECT_EQ(broadcaster->hxFallbackReasons().at(4), NDISender::encoderStartFailedReason);
    setNDI(4, false);
    tickAndSettle();
    EXPECT_EQ(broadcaster->hxFallbackReasons().count(4), 0u);
}

TEST_F(Broadcaster, TheClockRunsAtTheShowFrameRate) {
    // Never configured, so it has no mixer to take a rate from and falls back to 25 frames per
    // second.
    NDIOutputBroadcaster detached(scheduler, renderer);
    EXPECT_DOUBLE_EQ(detached.clockPeriod(), 1.0 / 25.0) << "without a show";
    mixer->setFrameRate(FrameRate::p59_94);
    // 59.94 is exactly 60000/1001 frames per second, so the period is 1001/60000 s, about 16.68
    // ms.
    EXPECT_DOUBLE_EQ(broadcaster->clockPeriod(), 1001.0 / 60000.0);
    EXPECT_FALSE(broadcaster->isClockRunning()) << "a rate change does not start the clock";
    broadcaster->startClock();
    EXPECT_TRUE(broadcaster->isClockRunning());
    mixer->setFrameRate(FrameRate::p50);
    EXPECT_TRUE(broadcaster->isClockRunning());
    broadcaster->stopClock();
    EXPECT_FALSE(broadcaster->isClockRunning());
}

TEST_F(Broadcaster, ALateTickIsMeasuredAgainstTheRealFramePeriod) {
    struct Case {
        FrameRate rate;
        double gap;
        bool late;
    };
    // The limit must scale with the period. At 25 fps, 50 ms is 1.25 periods and on time, 70 ms is
    // 1.75 and late; at 60 fps, 30 ms is 1.8 and late, while at 23.98 fps twice that, 60 ms, is
    // only 1.44 and on time. No fixed number of milliseconds would satisfy all five.
    for (const Case& c : {Case{FrameRate::p25, 0.050, false}, Case{FrameRate::p25, 0.070, true},
                          Case{FrameRate::p60, 0.030, true}, Case{FrameRate::p60, 0.020, false},
                          Case{FrameRate::p23_98, 0.060, false}}) {
        SCOPED_TRACE(c.gap);
        mixer->setFrameRate(c.rate);
        broadcaster->tick();
        // A tick on time ends the spell the previous case's pause began.
        scheduler.advance(0.001);
        broadcaster->tick();
        // Capturing starts after the two ticks that settle the state, so their own lines are not
        // counted and only the gap under test can write one.
        LogCapture log("kalmo.NDITiming");
        scheduler.advance(c.gap);
        broadcaster->tick();
        EXPECT_EQ(log.count("tick: LATE"), c.late ? 1 : 0);
        if (c.late) {
            EXPECT_TRUE(log.lines().front().contains(
                QString::asprintf("(expected ~%.1fms)", 1000.0 / framesPerSecond(c.rate))))
                << log.lines().front().toStdString();
        }
        scheduler.advance(1.0);
    }
}

// A busy machine is late for many ticks in a row: one line when the spell starts, one
// with the count when a tick is on time again, nothing in between.
TEST_F(Broadcaster, ASpellOfLateTicksIsWrittenOnceWithItsCountAtTheEnd) {
    mixer->setFrameRate(FrameRate::p25);
    // Gives the first gap something to be measured from.
    broadcaster->tick();
    LogCapture log("kalmo.NDITiming");
    // At 40 ms a period, the first tick is on time and writes nothing. 100, 80, 200 and 90 form a
    // spell of four, closed by the 40 after them; the next 40 is silent, 70 is a spell of one, and
    // the last 40 closes it.
    const double gaps[] = {0.040, 0.100, 0.080, 0.200, 0.090, 0.040, 0.040, 0.070, 0.040};
    for (double gap : gaps) {
        scheduler.advance(gap);
        broadcaster->tick();
    }
    const QStringList lines = log.lines();
    ASSERT_EQ(lines.size(), 4) << "two spells, each written at its start and its end";
    EXPECT_TRUE(lines[0].startsWith("tick: LATE gap=100.0ms")) << lines[0].toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("tick: on time again after 4 late ticks"));
    EXPECT_TRUE(lines[2].startsWith("tick: LATE gap=70.0ms")) << lines[2].toStdString();
    EXPECT_EQ(lines[3], QStringLiteral("tick: on time again after 1 late tick"));
}

TEST_F(Broadcaster, ALoopbackReceiverSeesTheOutputWithProgramAndItsAudio) {
    auto dev = add(std::make_shared<FakeAudioInput>("Dev", InputKind::audioDevice));
    mixer->setFrameRate(FrameRate::p29_97);
    setNDI(1, true);
    setOMT(1, true);
    Received got;
    auto receiver = NDIReceiver::create(ndi::fullSourceName("Kalmo Output 1"), ndi::Bandwidth::highest,
                                        got.frameCallback(), got.audioCallback());
    ASSERT_TRUE(receiver);
    auto omtIn = omt::network().openReceiver(omt::fullAddress("Kalmo Output 1"), true, true);
    broadcaster->startClock();
    // The clock posts its ticks in real time, but they run here in runPending. The loop ends once
    // three frames and three audio buffers have arrived, or after 500 rounds of 10 ms, about five
    // seconds.
    for (int i = 0; i < 500 && (got.frameCount() < 3 || got.audioCount() < 3); ++i) {
        // A frame at 29.97 fps lasts 48000 * 1001 / 30000 = 1601.6 samples; each round adds 1601
        // whole ones and moves the time by just as much. The channels differ in sign, so swapped
        // or mixed channels would show below.
        dev->queues.append(audioBuffer(48000, 2, 1601, [](int c, int) { return c ? -0.25f : 0.25f; }));
        scheduler.advance(1601 / 48000.0);  // the ticks' clock keeps up with the sound
        scheduler.runPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    broadcaster->stopClock();
    receiver->stop();
    ASSERT_GE(got.frameCount(), 3u);
    ASSERT_GE(got.audioCount(), 3u);
    const FramePtr frame = got.frames.front();
    EXPECT_EQ(frame->width(), 64);
    EXPECT_EQ(frame->height(), 36);
    // Output 1 is painted 40 and 255 - 40 = 215.
    EXPECT_EQ(frame->data()[0], 40);
    EXPECT_EQ(frame->data()[1], 215);
    const AudioBufferPtr audio = got.audio.front();
    EXPECT_EQ(audio->sampleRate(), 48000);
    EXPECT_EQ(audio->channelCount(), 2);
    EXPECT_FLOAT_EQ(audio->channel(0)[0], 0.25f);
    EXPECT_FLOAT_EQ(audio->channel(1)[0], -0.25f);
    LoopbackPacket p;
    ASSERT_TRUE(popPacket(*omtIn, LoopbackPacket::Kind::video, p));
    // The rate travels as the exact fraction 30000/1001, not as a rounded 29.97.
    EXPECT_EQ(p.frameRateN, 30000);
    EXPECT_EQ(p.frameRateD, 1001);
}

TEST_F(Broadcaster, ABusyMainThreadGetsOneTickNotABacklog) {
    setNDI(1, true);
    // At 25 fps the 200 ms below hold about five beats, and none of their work can run before
    // runPending.
    broadcaster->startClock();
    // The clock fires every period while nothing runs the posted work.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Stopped before the posted work runs, so that no further beat can add a tick between the two
    // runPending calls.
    broadcaster->stopClock();
    scheduler.runPending();
    broadcaster->drainQueues();
    scheduler.runPending();
    EXPECT_EQ(renderer->composed[1], 1) << "one tick ran";
}

TEST(OutputClockRuns, FiresUntilStoppedAndNotAfter) {
    // Atomic because the clock calls back from another thread while the test reads the count.
    std::atomic<int> fired{0};
    OutputClock clock([&] { ++fired; });
    EXPECT_FALSE(clock.isRunning());
    clock.start(0.002);
    EXPECT_TRUE(clock.isRunning());
    EXPECT_DOUBLE_EQ(clock.period(), 0.002);
    EXPECT_TRUE(eventually([&] { return fired.load() >= 3; }));
    clock.start(0.001);  // a restart replaces the beat
    EXPECT_DOUBLE_EQ(clock.period(), 0.001);
    clock.stop();
    // Read after stop has returned, so a callback still finishing by then would fail the test. The
    // 10 ms that follow would hold ten more beats of 1 ms.
    const int atStop = fired.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(fired.load(), atStop);
    EXPECT_FALSE(clock.isRunning());
}

// Clocks of one period started at different moments fire on one beat (so the outputs,
// the recording and the stream ask for Program together and share one composition).
TEST(OutputClockRuns, ClocksOfOnePeriodShareTheirBeatWhenEverTheyStarted) {
    using Clock = std::chrono::steady_clock;
    const auto step = std::chrono::milliseconds(40);
    // The beat lies on whole periods of the steady clock.
    const Clock::time_point t(std::chrono::milliseconds(1000) + std::chrono::microseconds(1));
    // 1000 ms is itself a beat, 25 * 40, but t lies a microsecond past it, so the next is 26 * 40
    // = 1040 ms. A time exactly on a beat, as in the next check, is returned unchanged.
    EXPECT_EQ(OutputClock::beatAtOrAfter(t, step), Clock::time_point(std::chrono::milliseconds(1040)));
    EXPECT_EQ(OutputClock::beatAtOrAfter(Clock::time_point(std::chrono::milliseconds(1040)), step),
              Clock::time_point(std::chrono::milliseconds(1040)));

    // Guards both lists, since the clocks add to them from outside this thread. The final loop
    // reads them without it, which is fine only because both clocks are stopped by then.
    std::mutex mutex;
    std::vector<Clock::time_point> fires[2];
    OutputClock a([&] { std::lock_guard l(mutex); fires[0].push_back(Clock::now()); });
    OutputClock b([&] { std::lock_guard l(mutex); fires[1].push_back(Clock::now()); });
    a.start(0.040);
    // b starts half a period off a's beat.
    std::this_thread::sleep_until(OutputClock::beatAtOrAfter(Clock::now(), step) + step / 2);
    b.start(0.040);
    // Twelve firings of b leave eleven after the first is dropped, enough for the ten demanded
    // below; a began earlier.
    EXPECT_TRUE(eventually([&] { std::lock_guard l(mutex); return fires[1].size() >= 12; }));
    a.stop();
    b.stop();
    for (auto& times : fires) {
        // After its first firing (at once), each fires this long after a beat: late only
        // by its wake-up.
        std::vector<double> lateness;
        // The remainder by the step is the time since the last beat: a firing at 1003 ms gives
        // 1003 % 40 = 3 ms.
        for (std::size_t i = 1; i < times.size(); ++i)
            lateness.push_back(std::chrono::duration<double>(times[i].time_since_epoch() % step).count());
        ASSERT_GE(lateness.size(), 10u);
        // Puts the median in the middle without a full sort. A few slow wake-ups on a busy machine
        // do not move it, as they would an average.
        std::nth_element(lateness.begin(), lateness.begin() + lateness.size() / 2, lateness.end());
        EXPECT_LT(lateness[lateness.size() / 2], 0.010) << "the median firing is on the beat";
    }
}

TEST_F(Broadcaster, WithoutACompositorTheOutputsSendTheirAudio) {
    auto dev = add(std::make_shared<FakeAudioInput>("Dev", InputKind::audioDevice));
    // The fixture's own broadcaster shares the mixer but is never ticked here, so it starts no
    // sender and the name of output 2 is left to this one.
    NDIOutputBroadcaster audioOnly(scheduler, nullptr);
    audioOnly.configure(mixer.get());
    setNDI(2, true);
    auto in = ndiReceiver(2);
    dev->queues.append(audioBuffer(48000, 2, 4800, [](int, int) { return 0.2f; }));
    audioOnly.tick();
    scheduler.advance(audioOnly.clockPeriod());
    audioOnly.tick();
    audioOnly.drainQueues();
    LoopbackPacket p;
    EXPECT_TRUE(popPacket(*in, LoopbackPacket::Kind::audio, p));
    // Without a renderer no render is begun, so the output is free even though no completion was
    // run.
    EXPECT_FALSE(audioOnly.isRenderingOutput(2));
}
