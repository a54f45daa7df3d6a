#include "NetoutTestSupport.h"
#include "render/SendLoop.h"

#include <gtest/gtest.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace kalmo;
using namespace kalmo::test;

namespace {

// A loop on virtual time with a recording sender; frames "0", "1", ... are distinct
// solid frames the script submits.
class SendLoopTiming : public ::testing::Test {
protected:
    SendLoopTiming() {
        for (int i = 0; i < 8; ++i) frames.push_back(solidFrame(4, 2, static_cast<std::uint8_t>(i), 0, 0));
        sender = std::make_shared<RecordingVideoSender>(clock);
    }
    void start(SendLoop::Kind kind = SendLoop::Kind::ndi) {
        clock.atLimit = [this] { loop->stop(); };
        loop = std::make_unique<SendLoop>(kind, sender, "1", clock);
        clock.go();
    }
    void submitAt(double t, int frame, FrameRate rate = FrameRate::p25) {
        clock.at(t, [this, frame, rate] { loop->submit(frames[static_cast<std::size_t>(frame)], rate); });
    }
    void stopAt(double t) {
        clock.at(t, [this] { loop->stop(); });
    }
    // The sent frames as their numbers.
    std::vector<int> sentNumbers() const {
        std::vector<int> out;
        for (const auto& s : sender->sent())
            for (std::size_t i = 0; i < frames.size(); ++i)
                if (frames[i].get() == s.frame) out.push_back(static_cast<int>(i));
        return out;
    }
    std::vector<double> sentTimes() const {
        std::vector<double> out;
        for (const auto& s : sender->sent()) out.push_back(s.time);
        return out;
    }

    VirtualSendLoopClock clock;
    std::vector<FramePtr> frames;
    std::shared_ptr<RecordingVideoSender> sender;
    std::unique_ptr<SendLoop> loop;
};

constexpr double period25 = 0.04;

} // namespace

TEST_F(SendLoopTiming, HalfRateRenderingSendsEveryFrameTwiceAtTheFramePeriod) {
    // New frames arrive every second period, just before a send falls due.
    for (int k = 0; k < 4; ++k) submitAt(k * 2 * period25 - (k ? 0.001 : 0.0), k);
    stopAt(8 * period25 - 0.0005);
    start();
    loop->join();
    EXPECT_EQ(sentNumbers(), (std::vector<int>{0, 0, 1, 1, 2, 2, 3, 3}));
    const auto times = sentTimes();
    ASSERT_EQ(times.size(), 8u);
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], static_cast<double>(i) * period25, 1e-9);
}

TEST_F(SendLoopTiming, OfTwoFramesHandedOverInOnePeriodOnlyTheNewerIsSent) {
    submitAt(0.0, 0);
    submitAt(0.041, 1);
    submitAt(0.06, 2);
    stopAt(0.1);
    start();
    loop->join();
    EXPECT_EQ(sentNumbers(), (std::vector<int>{0, 0, 2}));
}

// An output whose bus has nothing to show goes on re-sending its last picture at the
// frame period, and those periods are no losses; a render of the picture before that
// comes in afterwards is the last picture then. From the next new picture on, a period
// without one counts again.
TEST_F(SendLoopTiming, NothingToShowReSendsTheLastPictureOnTheBeatUncounted) {
    clock.at(0.0, [this] { loop->submit(frames[0], FrameRate::p25, 1); });
    clock.at(0.05, [this] { loop->nothingToShow(1); });
    clock.at(0.13, [this] { loop->submit(frames[1], FrameRate::p25, 1); });  // rendered before
    clock.at(0.3, [this] {
        loop->composing(2);
        loop->submit(frames[2], FrameRate::p25, 2);
    });
    stopAt(0.39);
    start();
    loop->join();
    EXPECT_EQ(sentNumbers(), (std::vector<int>{0, 0, 0, 0, 1, 1, 1, 1, 2, 2}));
    const auto times = sentTimes();
    ASSERT_EQ(times.size(), 10u);
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], static_cast<double>(i) * period25, 1e-9);
    EXPECT_EQ(loop->resentCount(), 2u) << "the first picture once before, the new one once after";
}

TEST_F(SendLoopTiming, PicturesComingOnTheBeatMoveItSoEachIsSentOnce) {
    // A new picture every period, by turns a millisecond before and after the beat: on
    // the beat, every other one would be sent twice and the next left out.
    constexpr int count = 24;
    while (frames.size() < count) frames.push_back(solidFrame(4, 2, static_cast<std::uint8_t>(frames.size()), 1, 0));
    submitAt(0.0, 0);
    for (int k = 1; k < count; ++k) submitAt(k * period25 + (k % 2 ? 0.001 : -0.001), k);
    stopAt(count * period25 + 0.005);
    start();
    loop->join();
    const auto sent = sentNumbers();
    // Once the first picture left out shows the beat is on the arrivals, it moves, and
    // from there on every picture goes out once.
    const auto two = std::find(sent.begin(), sent.end(), 2);
    ASSERT_NE(two, sent.end());
    std::vector<int> expected;
    for (int k = 2; k < count; ++k) expected.push_back(k);
    EXPECT_EQ(std::vector<int>(two, sent.end()), expected);
    EXPECT_EQ(loop->resentCount(), 1u);
}

TEST_F(SendLoopTiming, StopEndsTheLoopWithinOnePeriod) {
    struct Case {
        const char* what;
        bool withFrame;
        FrameRate rate;
        double stopAt;
    };
    for (const Case& c : {Case{"waiting for a first frame", false, FrameRate::p60, 0.5},
                          Case{"sleeping a 60p period", true, FrameRate::p60, 0.105},
                          Case{"sleeping a 23.98p period", true, FrameRate::p23_98, 0.3}}) {
        SCOPED_TRACE(c.what);
        VirtualSendLoopClock localClock;
        auto localSender = std::make_shared<RecordingVideoSender>(localClock);
        SendLoop local(SendLoop::Kind::omt, localSender, "2", localClock);
        localClock.atLimit = [&] { local.stop(); };
        if (c.withFrame) localClock.at(0.0, [&] { local.submit(frames[0], c.rate); });
        localClock.at(c.stopAt, [&] { local.stop(); });
        localClock.go();
        local.join();
        const double period = 1.0 / framesPerSecond(c.rate);
        EXPECT_GE(localClock.now(), c.stopAt);
        EXPECT_LT(localClock.now() - c.stopAt, period);
        EXPECT_FALSE(local.isRunning());
        if (!c.withFrame) {
            EXPECT_TRUE(localSender->sent().empty());
        }
    }
}

TEST_F(SendLoopTiming, PacingFollowsTheRateSubmittedWithTheNewestFrame) {
    submitAt(0.0, 0, FrameRate::p25);
    submitAt(0.079, 1, FrameRate::p50);  // picked up by the send at 0.08
    stopAt(0.1405);
    start();
    loop->join();
    const auto sent = sender->sent();
    ASSERT_EQ(sent.size(), 6u);
    const std::vector<double> expected{0.0, 0.04, 0.08, 0.10, 0.12, 0.14};
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_NEAR(sent[i].time, expected[i], 1e-9) << i;
        EXPECT_EQ(sent[i].rate, i < 2 ? FrameRate::p25 : FrameRate::p50) << i;
    }
}

namespace {

struct SoundRun {
    // How long after its tick each block was sent, and the time between sends.
    std::vector<double> lags;
    std::vector<double> gaps;
    double finalDelay = 0;
};

// The output clock at 25p on virtual time: each tick hands over a block of sound and,
// unless a render is in flight, composes a picture whose render takes renderTime(tick)
// (none when `withPictures` is false). Block k is heard from tick k on, and handed over
// heardLate(k) after that (at once without it); the lags are taken from tick k.
SoundRun playTicks(int ticks, const std::function<double(int)>& renderTime, bool withPictures = true,
                   const std::function<double(int)>& heardLate = {}) {
    VirtualSendLoopClock clock;
    auto sender = std::make_shared<RecordingVideoSender>(clock);
    SendLoop loop(SendLoop::Kind::ndi, sender, "1", clock);
    clock.atLimit = [&] { loop.stop(); };
    const FramePtr frame = solidFrame(4, 2, 1, 2, 3);
    std::vector<AudioBufferPtr> blocks;
    double renderDone = -1;
    std::uint64_t picture = 0;
    for (int k = 0; k < ticks; ++k) {
        const double t = k * period25;
        if (withPictures && t >= renderDone) {
            renderDone = t + renderTime(k);
            const std::uint64_t number = ++picture;
            clock.at(t, [&loop, number] { loop.composing(number); });
            clock.at(renderDone, [&loop, frame, number] { loop.submit(frame, FrameRate::p25, number); });
        }
        blocks.push_back(audioBuffer(48000, 2, 1920, [](int, int) { return 0.1f; }));
        const double late = heardLate ? heardLate(k) : 0.0;
        clock.at(t + late, [&loop, block = blocks.back(), late] { loop.submitAudio(block, late); });
    }
    clock.at(ticks * period25 + SendLoop::audioHoldLimit, [&] { loop.stop(); });
    clock.go();
    loop.join();
    SoundRun run;
    const auto sent = sender->sentAudio();
    EXPECT_EQ(sent.size(), blocks.size());
    for (std::size_t i = 0; i < sent.size() && i < blocks.size(); ++i) {
        EXPECT_EQ(sent[i].audio, blocks[i].get()) << "in the order given";
        run.lags.push_back(sent[i].time - static_cast<double>(i) * period25);
        if (i > 0) run.gaps.push_back(sent[i].time - sent[i - 1].time);
    }
    run.finalDelay = loop.pictureDelay();
    return run;
}

} // namespace

TEST(SendLoopSound, IsHeldBackByAsLongAsPicturesTakeToLeave) {
    // The first render sets the beat 35 ms after the ticks; later ones take 25 ms and
    // wait 10 ms for it. Beside pictures composed on the beat, the sound goes half a
    // period later again (they show their sources as they stood half a period earlier).
    const SoundRun run = playTicks(250, [](int k) { return k == 0 ? 0.035 : 0.025; });
    ASSERT_EQ(run.lags.size(), 250u);
    EXPECT_NEAR(run.lags.front(), 0.0, 1e-9) << "nothing is known before the first picture leaves";
    EXPECT_NEAR(run.lags.back(), 0.035 + period25 / 2, 0.0005);
    EXPECT_NEAR(run.finalDelay, 0.035, 0.0005);
    for (double gap : run.gaps) {
        EXPECT_GE(gap, period25 - 1e-9) << "never in a burst";
        EXPECT_LE(gap, period25 + 0.004) << "never held up";
    }

    const SoundRun alone = playTicks(10, {}, false);
    for (double lag : alone.lags) EXPECT_NEAR(lag, 0.0, 1e-9) << "without pictures the sound goes at once";
}

TEST(SendLoopSound, IsTimedFromWhenItWasHeardNotFromWhenItWasHandedOver) {
    // A media file's blocks begin between the output's ticks and are drained at the next
    // one: handed over up to a period after they were heard, by turns. Each still goes
    // out as long after it was heard as the pictures take, evenly, so the sound of a
    // picture stays beside it whatever the phase of its blocks.
    const SoundRun run = playTicks(
        250, [](int k) { return k == 0 ? 0.035 : 0.025; }, true, [](int k) { return (k % 7) * period25 / 7; });
    ASSERT_EQ(run.lags.size(), 250u);
    for (std::size_t k = 220; k < run.lags.size(); ++k)
        EXPECT_NEAR(run.lags[k], 0.035 + period25 / 2, 0.0005) << k;
    for (std::size_t k = 220; k < run.gaps.size(); ++k) EXPECT_NEAR(run.gaps[k], period25, 0.0005) << k;
}

TEST(SendLoopSound, OneStuckRenderNeitherHoldsItUpNorSendsItInABurst) {
    // The render of tick 30 takes 390 ms; the ticks until it is done compose nothing.
    const SoundRun run = playTicks(80, [](int k) { return k == 0 ? 0.035 : k == 30 ? 0.39 : 0.025; });
    ASSERT_EQ(run.gaps.size(), 79u);
    for (double gap : run.gaps) {
        EXPECT_GE(gap, period25 - 0.0045);
        EXPECT_LE(gap, period25 + 0.0045);
    }
    for (double lag : run.lags) EXPECT_LE(lag, 0.035 + 0.1 * period25 + period25 / 2 + 0.001);
    EXPECT_NEAR(run.finalDelay, 0.035, 0.002) << "and it comes back";
}

// A sender stuck in a send: the sound handed over meanwhile stays within a second, the
// oldest let go, and the newest goes out once the sender is free again.
TEST(SendLoopSound, ASenderStuckInASendHoldsAtMostASecondOfSound) {
    class StuckSender final : public NetworkVideoSender {
    public:
        void sendVideo(const Frame&, FrameRate, std::int64_t) override {
            std::unique_lock lock(mutex);
            ++sends;
            entered.notify_all();
            free.wait(lock, [&] { return released; });
        }
        void sendAudio(const AudioBufferPtr& audio, std::int64_t) override {
            std::lock_guard lock(mutex);
            sentAudio.push_back(audio.get());
        }
        std::mutex mutex;
        std::condition_variable entered, free;
        bool released = false;
        int sends = 0;
        std::vector<const AudioBuffer*> sentAudio;
    };
    auto sender = std::make_shared<StuckSender>();
    SendLoop loop(SendLoop::Kind::ndi, sender, "1");
    loop.submit(solidFrame(4, 2, 1, 2, 3), FrameRate::p25);
    {
        std::unique_lock lock(sender->mutex);
        sender->entered.wait(lock, [&] { return sender->sends > 0; });
    }
    std::vector<AudioBufferPtr> blocks;
    for (int k = 0; k < 250; ++k) {  // ten seconds of ticks
        blocks.push_back(audioBuffer(48000, 2, 1920, [](int, int) { return 0.1f; }));
        loop.submitAudio(blocks.back());
        ASSERT_LE(loop.heldAudioCount(), 26u) << "after " << k + 1 << " blocks";
    }
    EXPECT_EQ(loop.droppedAudioCount(), 250u - loop.heldAudioCount());
    {
        std::lock_guard lock(sender->mutex);
        sender->released = true;
    }
    sender->free.notify_all();
    for (int i = 0; i < 500 && loop.heldAudioCount() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    loop.stop();
    loop.join();
    std::lock_guard lock(sender->mutex);
    ASSERT_FALSE(sender->sentAudio.empty());
    EXPECT_EQ(sender->sentAudio.back(), blocks.back().get()) << "the newest sound is kept";
}

TEST_F(SendLoopTiming, NamesItsThreadAfterItsKind) {
    EXPECT_STREQ(SendLoop::threadLabel(SendLoop::Kind::ndi), "com.mervaloft.kalmo.ndi.sendloop");
    EXPECT_STREQ(SendLoop::threadLabel(SendLoop::Kind::omt), "com.mervaloft.kalmo.omt.sendloop");
}

TEST(SendLoopSteadyClock, SendsInRealTimeUntilStopped) {
    class CountingSender final : public NetworkVideoSender {
    public:
        void sendVideo(const Frame&, FrameRate, std::int64_t) override { ++count; }
        void sendAudio(const AudioBufferPtr&, std::int64_t) override {}
        std::atomic<int> count{0};
    };
    auto counting = std::make_shared<CountingSender>();
    SendLoop loop(SendLoop::Kind::ndi, counting, "3");
    loop.submit(solidFrame(2, 2, 1, 2, 3), FrameRate::p60);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (counting->count.load() < 2 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(counting->count.load(), 2);
    loop.stop();
    loop.join();
    const int afterStop = counting->count.load();
    EXPECT_EQ(loop.sentCount(), static_cast<std::uint64_t>(afterStop));
}
