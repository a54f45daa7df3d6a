/*
 * Runs FfmpegMediaPlayer on small generated clips and checks its pictures, sound, seeking, end of
 * item and use of memory and threads. Time comes from a ManualScheduler, so playback moves only as
 * far as a test advances it; settle() lets the player's own thread finish its work before the test
 * looks. The counter clip has 75 pictures at 25 per second, each readable as its index, so the
 * expected picture at a time is that time multiplied by 25, rounded down. Sound is counted in
 * sample frames at 48000 per second, through the audio hook.
 */
#include "audio/AudioEngine.h"
#include "audio/NullAudioBackend.h"
#include "core/CompositionMoment.h"
#include "core/ManualScheduler.h"
#include "sources/FfmpegMediaPlayer.h"
#include "sources/MediaFileInput.h"
#include "sources/MediaFixtures.h"
#include "sources/LogCollector.h"
#include "sources/PlayerDriving.h"
#include "sources/FfmpegTool.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <vector>

using namespace kalmo;
using namespace kalmo::test;

namespace {

class FfmpegMediaPlayerTest : public ::testing::Test {
protected:
    // Without the generated clips there is nothing to play, so the tests are skipped and do not
    // fail.
    void SetUp() override {
        if (!MediaFixtures::get().ok) GTEST_SKIP() << "ffmpeg could not make the fixtures";
    }
    const MediaFixtures& fx() { return MediaFixtures::get(); }
    ManualScheduler scheduler;
};

// Collects the blocks handed to the audio hook. The mutex lets the hook add blocks on one thread
// while the test counts them on another.
struct HookLog {
    std::mutex mutex;
    std::vector<AudioBufferPtr> blocks;
    MediaPlayer::AudioHook hook() {
        return [this](const AudioBufferPtr& b) {
            std::lock_guard lock(mutex);
            blocks.push_back(b);
        };
    }
    std::int64_t frames() {
        std::lock_guard lock(mutex);
        std::int64_t n = 0;
        for (const auto& b : blocks) n += b->frameCount();
        return n;
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return blocks.size();
    }
};

} // namespace

TEST_F(FfmpegMediaPlayerTest, OpensOffTheMainThreadAndDescribesTheItem) {
    FfmpegMediaPlayer player(fx().counterH264, scheduler);
    int statusSignals = 0;
    // Connected only after construction, so the single expected signal requires that the
    // constructor itself does not yet report the status.
    QObject::connect(&player, &MediaPlayer::statusChanged, [&](MediaItemStatus s) {
        ++statusSignals;
        EXPECT_EQ(s, MediaItemStatus::ready);
    });
    ASSERT_TRUE(waitUntilLoaded(scheduler, player));
    EXPECT_EQ(player.status(), MediaItemStatus::ready);
    EXPECT_EQ(statusSignals, 1);
    EXPECT_NEAR(player.duration(), 3.0, 0.05);
    EXPECT_TRUE(player.hasVideo());
    EXPECT_TRUE(player.hasAudio());
    ASSERT_TRUE(player.displaySize());
    EXPECT_EQ(*player.displaySize(), QSizeF(320, 240));
    ASSERT_TRUE(player.thumbnail());
    EXPECT_EQ(player.thumbnail()->format(), PixelFormat::BGRA);
    EXPECT_EQ(counterIndexOf(*player.thumbnail()), 0);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(player.currentTime(), MediaTime(0, 1));
}

TEST_F(FfmpegMediaPlayerTest, RotatedFileReportsItsUprightSize) {
    FfmpegMediaPlayer player(fx().rotated, scheduler);
    ASSERT_TRUE(waitUntilLoaded(scheduler, player));
    ASSERT_TRUE(player.displaySize());
    // The sides are swapped compared with the 320 x 240 of the other clips.
    EXPECT_EQ(*player.displaySize(), QSizeF(240, 320));
}

TEST_F(FfmpegMediaPlayerTest, PicturesArriveAtTheirTimesUnderTheDrivenClock) {
    FfmpegMediaPlayer player(fx().counterH264, scheduler);
    ASSERT_TRUE(waitUntilLoaded(scheduler, player));
    // The first picture has to be ready without play(). Copying it marks it as taken, which is why
    // nothing is new afterwards.
    ASSERT_TRUE(player.hasNewFrame(MediaTime(0, 1)));
    auto first = player.copyFrame(player.currentTime());
    ASSERT_TRUE(first);
    EXPECT_EQ(counterIndexOf(*first), 0);
    EXPECT_FALSE(player.hasNewFrame(player.currentTime())) << "nothing newer while paused";

    player.play();
    double t = 0.0;
    int lastIndex = 0;
    for (double target : {0.03, 0.05, 0.5, 1.0, 1.3, 2.0, 2.5, 2.97}) {
        advance(scheduler, player, target - t, 0.01);
        t = target;
        EXPECT_LE(player.heldFrameCount(), FfmpegMediaPlayer::maxHeldFrames);
        const auto frame = player.copyFrame(player.currentTime());
        ASSERT_TRUE(frame) << "at " << t;
        // Works from the player's own time and not from the target. The small addition keeps a
        // time on a picture boundary, such as 1.0 * 25, from falling to 24 through rounding; 2.97
        // * 25 = 74.25 gives 74, the last picture.
        const int expected = static_cast<int>(std::floor(player.currentTime().seconds() * 25 + 1e-6));
        EXPECT_EQ(counterIndexOf(*frame), expected) << "at " << t;
        EXPECT_GE(counterIndexOf(*frame), lastIndex);
        lastIndex = counterIndexOf(*frame);
    }
}

// A clip at the show's rate whose pictures change just after each beat, composed at
// every tick though the main thread takes the ticks up late by turns (up to nearly half
// a period): each composition shows the picture of its beat, every picture once, none
// twice and none left out.
TEST_F(FfmpegMediaPlayerTest, ACompositionTakenUpLateShowsTheClipAsItStoodAtItsBeat) {
    // The input takes ownership of the player, so a reference is kept for driving it.
    auto owned = std::make_unique<FfmpegMediaPlayer>(fx().counterH264, scheduler);
    FfmpegMediaPlayer& player = *owned;
    MediaFileInput input(fx().counterH264, std::move(owned), scheduler);
    ASSERT_TRUE(waitUntilLoaded(scheduler, player));
    player.play();
    const double start = scheduler.now();
    const double period = 1.0 / 25;
    // A fixed seed gives the same sequence of delays in each run.
    std::mt19937 random(11);
    std::uniform_real_distribution<double> late(0.0, 0.45 * period);
    for (int k = 1; k < 60; ++k) {
        // For k = 1 the beat is at 35 ms and picture 1 is due at 40 ms. Taken up as much as 18 ms
        // late, the clock reads up to 53 ms and would show picture 1, but the beat still belongs
        // to picture 0.
        const double beat = start + k * period - 0.005;  // picture k is due 5 ms after it
        // The step is measured from the scheduler's present time, so the lateness of one tick does
        // not add to the next.
        advance(scheduler, player, beat + late(random) - scheduler.now(), 0.01);
        // Has to be in scope while currentFrame() is called, since it tells the input which beat
        // is being composed.
        const CompositionMoment moment(beat);
        const FramePtr frame = input.currentFrame();
        ASSERT_TRUE(frame) << k;
        EXPECT_EQ(counterIndexOf(*frame), k - 1) << "tick " << k;
    }
}

TEST_F(FfmpegMediaPlayerTest, ReadAheadStaysBoundedWhilePlaying) {
    FfmpegMediaPlayer player(fx().counterH264, scheduler);
    ASSERT_TRUE(waitUntilLoaded(scheduler, player));
    player.play();
    int most = 0;
    // 150 steps of 0.02 seconds cover the whole clip of 3 seconds.
    for (int i = 0; i < 150; ++i) {
        scheduler.advance(0.02);
        player.settle();
        most = std::max(most, player.heldFrameCount());
        // Copies only every 60 ms while a picture lasts 40 ms, so some are never taken. They have
        // to be let go all the same, or reading ahead would stall.
        if (i % 3 == 0) player.copyFrame(player.currentTime());
    }
    EXPECT_LE(most, FfmpegMediaPlayer::maxHeldFrames);
    // More than one held picture shows that the player does read ahead; the upper bound alone
    // would also hold if it did not.
    EXPECT_GT(most, 1);
    // Every one of the 75 pictures was converted once: none twice, none re-decoded.
    EXPECT_EQ(player.convertedFrameCount(), 75u);
}

TEST_F(FfmpegMediaPlayerTest, SeeksExactlyOrWithinTolerance) {
    FfmpegMediaPlayer player(fx().counterH264, scheduler);
    ASSERT_TRUE(waitUntilLoaded(scheduler, player));
    struct Case {
        double target;
        int expected;
    };
    // The targets fall inside a picture as well as on its edge: 1.5 * 25 = 37.5 gives 37, 2.0 * 25
    // gives exactly 50, and 2.99 * 25 = 74.75 gives the last one, 74.
    for (const Case c : {Case{1.5, 37}, Case{2.0, 50}, Case{0.4, 10}, Case{2.99, 74}}) {
        player.seek(MediaTime::fromSeconds(c.target, 600));
        // Checked before settle(): the time has to jump to the target at once, although its
        // picture is not decoded yet.
        EXPECT_NEAR(player.currentTime().seconds(), c.target, 1e-3);
        player.settle();
        ASSERT_TRUE(player.hasNewFrame(player.currentTime())) << c.target;
        auto frame = player.copyFrame(player.currentTime());
        ASSERT_TRUE(frame);
        EXPECT_EQ(counterIndexOf(*frame), c.expected) << "seek to " << c.target;
    }
    // Any tolerance before the target: the seek may land on the sync picture before it.
    player.seek(MediaTime::fromSeconds(1.5, 600), MediaPlayer::infiniteTolerance(), MediaTime(0, 1));
    player.settle();
    auto loose = player.copyFrame(player.currentTime());
    ASSERT_TRUE(loose);
    EXPECT_LE(counterIndexOf(*loose), 37);
}

// Whoever shows the clip while a seek is decoded (Program, the monitors, the files) finds
// the picture that was on show, never none, and then the new position's picture: paused,
// playing, and for seeks that overtake one another as a drag over the scrub bar sends them.
TEST_F(FfmpegMediaPlayerTest, ASeekShowsThePictureOnShowUntilTheNewPositionsPictureIsDecoded) {
    FfmpegMediaPlayer player(fx().counterH264, scheduler);
    ASSERT_TRUE(waitUntilLoaded(scheduler, player));
    // The picture shown now, as a composition takes it; -1 for none.
    const auto shown = [&]() {
        const FramePtr frame = player.peekFrame(player.currentTime());
        return frame ? counterIndexOf(*frame) : -1;
    };
    // Looks until picture `expected` shows, as often as the machine allows; every look
    // before it finds one of `before`.
    const auto watch = [&](int expected, const std::set<int>& before, const char* what) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (int index = shown(); index != expected; index = shown()) {
            ASSERT_TRUE(before.count(index)) << what << ": showed " << index << " on the way to " << expected;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << what << ": " << expected << " never came";
        }
    };
    const auto seekTo = [&](double seconds) { player.seek(MediaTime::fromSeconds(seconds, 600)); };

    watch(0, {}, "loaded");
    seekTo(2.0);
    watch(50, {0}, "paused");
    player.settle();
    EXPECT_EQ(player.heldFrameCount(), FfmpegMediaPlayer::pausedHeldFrames);
    // 2.05 * 25 = 51.25, so picture 51 is asked for while the clock still stands at 2.0.
    const FramePtr next = player.peekFrame(MediaTime::fromSeconds(2.05, 600));
    ASSERT_TRUE(next);
    EXPECT_EQ(counterIndexOf(*next), 51) << "the picture held over the seek went, the next one is ready";

    player.play();
    // The scheduler is not advanced here, so the clock stays at the target and picture 25 remains
    // the right one even though the player is playing.
    seekTo(1.0);
    watch(25, {50}, "playing");
    // Holds the pictures that may still show: the one on show and those of earlier targets. The
    // drag adds 30, 35 and 40. The products are rounded to the nearest number, since 1.4 * 25 may
    // come out just off 35.
    std::set<int> dragged{25};
    for (const double at : {1.2, 1.4, 1.6}) {
        seekTo(at);
        const int index = shown();
        EXPECT_TRUE(dragged.count(index) || index == std::lround(at * 25)) << "dragged to " << at << ": " << index;
        dragged.insert(static_cast<int>(std::lround(at * 25)));
    }
    watch(40, dragged, "dragged");
    player.pause();
}

TEST_F(FfmpegMediaPlayerTest, EndOfItemIsReportedOncePerRunAndLoopingWrapsWithoutIt) {
    FfmpegMediaPlayer player(fx().counterH264, scheduler);
    ASSERT_TRUE(waitUntilLoaded(scheduler, player));
    int ends = 0;
    std::vector<bool> playing;
    QObject::connect(&player, &MediaPlayer::didPlayToEnd, [&]() { ++ends; });
    QObject::connect(&player, &MediaPlayer::playingChanged, [&](bool p) { playing.push_back(p); });

    player.play();
    advance(scheduler, player, 3.5, 0.05);
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(playing, (std::vector<bool>{true, false}));
    // The clock stops at the end of the clip and does not run on to 3.5.
    EXPECT_NEAR(player.currentTime().seconds(), 3.0, 0.05);
    advance(scheduler, player, 1.0, 0.1);
    EXPECT_EQ(ends, 1) << "a stopped player reports nothing more";

    // A new run from the start ends once more.
    player.seek(MediaTime(0, 1));
    player.play();
    advance(scheduler, player, 3.5, 0.05);
    EXPECT_EQ(ends, 2);

    // Looping: past the end the time wraps, the player plays on, no end event.
    player.setLooping(true);
    // 2.5 plus 1.0 second passes the end at 3.0, so the clock should wrap to about 0.5, near
    // picture 12.
    player.seek(MediaTime::fromSeconds(2.5, 600));
    player.play();
    advance(scheduler, player, 1.0, 0.02);
    EXPECT_EQ(ends, 2);
    EXPECT_TRUE(player.isPlaying());
    EXPECT_LT(player.currentTime().seconds(), 1.0);
    auto frame = player.copyFrame(player.currentTime());
    ASSERT_TRUE(frame);
    EXPECT_LT(counterIndexOf(*frame), 25);
}

TEST_F(FfmpegMediaPlayerTest, AnEndOvertakenByASeekIsNotReported) {
    FfmpegMediaPlayer player(fx().counterH264, scheduler);
    ASSERT_TRUE(waitUntilLoaded(scheduler, player));
    int ends = 0;
    QObject::connect(&player, &MediaPlayer::didPlayToEnd, [&]() { ++ends; });
    player.seek(MediaTime::fromSeconds(2.9, 600));
    player.play();
    // 2.9 + 0.3 passes the end at 3.0.
    scheduler.advance(0.3);
    player.settle();  // the player noticed the end; its report waits for the main thread
    player.seek(MediaTime(0, 1));
    player.play();
    // Lets the waiting report through. It belongs to the run before the seek, so it must neither
    // be emitted nor stop the new run.
    scheduler.runPending();
    EXPECT_EQ(ends, 0);
    EXPECT_TRUE(player.isPlaying());
}

TEST_F(FfmpegMediaPlayerTest, AudioHookSeesEveryBlockOnceInOrderAsTheClockReachesIt) {
    FfmpegMediaPlayer player(fx().counterH264, scheduler);
    HookLog log;
    player.setAudioHook(log.hook());
    ASSERT_TRUE(waitUntilLoaded(scheduler, player));
    advance(scheduler, player, 0.5);
    EXPECT_EQ(log.count(), 0u) << "nothing is handed over while paused";

    // Taken just before play(), as the block timestamps are measured on the scheduler's clock from
    // here.
    const double playedAt = scheduler.now();
    player.play();
    advance(scheduler, player, 1.0, 0.01);
    // Everything up to the clock, give or take one block: the hook gets no lead (the
    // output device does), or recorded sound would run ahead of the picture.
    EXPECT_NEAR(static_cast<double>(log.frames()), 1.0 * 48000, 1100);
    advance(scheduler, player, 2.5, 0.05);
    // The clock has now gone 3.5 seconds, but the clip holds only 3.0, so the sound stops at about
    // 144000 frames.
    EXPECT_NEAR(static_cast<double>(log.frames()), 3.0 * 48000, 2048);
    std::lock_guard lock(log.mutex);
    // Starts at zero, so the first block's sequence number has to be at least 1.
    std::uint64_t lastSequence = 0;
    std::int64_t heard = 0;
    for (const auto& b : log.blocks) {
        EXPECT_EQ(b->sampleRate(), 48000.0);
        EXPECT_EQ(b->channelCount(), 2);
        EXPECT_GT(b->sequence(), lastSequence);
        lastSequence = b->sequence();
        // Each block carries the moment its first sample is heard.
        EXPECT_NEAR(b->timestamp, playedAt + static_cast<double>(heard) / 48000, 1e-3);
        heard += b->frameCount();
    }
}

TEST_F(FfmpegMediaPlayerTest, ProResMovDecodes) {
    FfmpegMediaPlayer player(fx().proresMov, scheduler);
    HookLog log;
    player.setAudioHook(log.hook());
    ASSERT_TRUE(waitUntilLoaded(scheduler, player));
    EXPECT_EQ(player.status(), MediaItemStatus::ready);
    EXPECT_NEAR(player.duration(), 2.0, 0.05);
    player.play();
    advance(scheduler, player, 1.0, 0.02);
    auto frame = player.copyFrame(player.currentTime());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width(), 320);
    EXPECT_EQ(frame->height(), 240);
    EXPECT_NEAR(static_cast<double>(log.frames()), 1.0 * 48000, 1100);
}

// Each file takes the same calls, whether it loaded or not: a failed player has to accept play()
// and seek() and simply deliver nothing. A file with only one usable stream still counts as ready.
TEST_F(FfmpegMediaPlayerTest, BadFilesGiveAQuietPlayerAndNeverCrash) {
    struct Case {
        QString path;
        MediaItemStatus status;
        bool picture;
        bool sound;
    };
    const Case cases[] = {
        {fx().missing, MediaItemStatus::failed, false, false},
        {fx().corrupt, MediaItemStatus::failed, false, false},
        {fx().subtitlesOnly, MediaItemStatus::failed, false, false},
        // A name that looks like an address is still only a file name.
        {QStringLiteral("http://127.0.0.1:9/clip.mp4"), MediaItemStatus::failed, false, false},
        {fx().truncated, MediaItemStatus::ready, true, true},
        {fx().videoOnly, MediaItemStatus::ready, true, false},
        {fx().audioOnlyMono, MediaItemStatus::ready, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        FfmpegMediaPlayer player(c.path, scheduler);
        HookLog log;
        player.setAudioHook(log.hook());
        ASSERT_TRUE(waitUntilLoaded(scheduler, player));
        EXPECT_EQ(player.status(), c.status);
        EXPECT_EQ(player.hasVideo(), c.picture);
        EXPECT_EQ(player.hasAudio(), c.sound);
        EXPECT_EQ(player.displaySize().has_value(), c.picture);
        // A null thumbnail is the rule for a file without pictures, not an error.
        EXPECT_EQ(player.thumbnail() != nullptr, c.picture);
        player.play();
        player.seek(MediaTime(1, 2));
        advance(scheduler, player, 0.5, 0.05);
        EXPECT_EQ(player.copyFrame(player.currentTime()) != nullptr, c.picture);
        EXPECT_EQ(log.count() > 0, c.sound);
    }
}

namespace {

// Linux lists each thread of the process as one entry in this directory.
int threadCount() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

} // namespace

TEST_F(FfmpegMediaPlayerTest, APausedPlayerHoldsFewThreadsAndPictures) {
    // Counted before the player exists, so threads that the test program already runs are left
    // out.
    const int before = threadCount();
    FfmpegMediaPlayer player(fx().counterH264, scheduler);
    ASSERT_TRUE(waitUntilLoaded(scheduler, player));
    player.settle();
    // Its own thread and the decoder's for a picture this small: one.
    EXPECT_LE(threadCount() - before, 1 + FfmpegMediaPlayer::decoderThreadsFor(320, 240));
    EXPECT_EQ(FfmpegMediaPlayer::decoderThreadsFor(320, 240), 1);
    EXPECT_EQ(player.heldFrameCount(), FfmpegMediaPlayer::pausedHeldFrames)
        << "the picture on show and the next, no further read-ahead while paused";

    // Playing, it reads further ahead again.
    player.play();
    int most = 0;
    // Ten steps of 5 ms are 50 ms, little more than one picture, so extra held pictures come from
    // reading ahead and not from a long run.
    for (int i = 0; i < 10; ++i) {
        scheduler.advance(0.005);
        player.settle();
        most = std::max(most, player.heldFrameCount());
    }
    EXPECT_GT(most, FfmpegMediaPlayer::pausedHeldFrames);
}

TEST_F(FfmpegMediaPlayerTest, TruncatedFilePlaysWhatItHasAndThenEnds) {
    FfmpegMediaPlayer player(fx().truncated, scheduler);
    ASSERT_TRUE(waitUntilLoaded(scheduler, player));
    int ends = 0;
    QObject::connect(&player, &MediaPlayer::didPlayToEnd, [&]() { ++ends; });
    player.play();
    // Four seconds is longer than the complete clip, so the end has to come from the data running
    // out, and the clock has to stop before 3.0.
    advance(scheduler, player, 4.0, 0.05);
    EXPECT_EQ(ends, 1);
    EXPECT_LT(player.currentTime().seconds(), 3.0);
}

TEST_F(FfmpegMediaPlayerTest, PlaysItsAudioOnTheChosenDeviceAtItsVolume) {
    auto backend = std::make_unique<NullAudioBackend>();
    // The engine takes ownership of the backend; this plain pointer is valid as long as the engine
    // lives.
    NullAudioBackend* null = backend.get();
    null->setDevices({{"a", "Speakers", "a"}, {"b", "Headphones", "b"}}, {}, "a");
    AudioEngine engine(std::move(backend));
    FfmpegMediaPlayer player(fx().counterH264, scheduler, &engine);
    ASSERT_TRUE(waitUntilLoaded(scheduler, player));
    auto peak = [](const std::vector<float>& s) {
        float m = 0;
        for (float v : s) m = std::max(m, std::fabs(v));
        return m;
    };

    player.setVolume(0.5f);
    player.play();
    advance(scheduler, player, 0.2, 0.01);
    // The result is thrown away: it only moves the output beyond the stretch where the volume is
    // still changing, which would distort the peak. The same is done after each later change.
    null->renderOutput("a", 480);  // past the gain ramp
    // The tone peaks at 0.0916 in the file; half of that plays.
    const float loud = peak(null->renderOutput("a", 2400));
    EXPECT_NEAR(loud, 0.0458f, 0.003f);
    EXPECT_EQ(peak(null->renderOutput("b", 2400)), 0.0f);

    player.setAudioOutputDevice("b");
    EXPECT_EQ(player.audioOutputDevice(), "b");
    advance(scheduler, player, 0.2, 0.01);
    null->renderOutput("b", 480);
    // The same level on the new device shows that the volume setting survived the switch.
    EXPECT_NEAR(peak(null->renderOutput("b", 2400)), loud, 0.05f);
    EXPECT_EQ(peak(null->renderOutput("a", 2400)), 0.0f) << "the old device hears nothing more";

    player.setMuted(true);
    advance(scheduler, player, 0.2, 0.01);
    null->renderOutput("b", 480);
    EXPECT_EQ(peak(null->renderOutput("b", 2400)), 0.0f);
}

TEST_F(FfmpegMediaPlayerTest, AfterASeekTheHookStartsAtTheTargetAndStopsOnPause) {
    FfmpegMediaPlayer player(fx().counterH264, scheduler);
    HookLog log;
    player.setAudioHook(log.hook());
    ASSERT_TRUE(waitUntilLoaded(scheduler, player));
    player.seek(MediaTime::fromSeconds(2.0, 600));
    player.play();
    advance(scheduler, player, 0.5, 0.01);
    // Half a second is 24000 frames. Sound decoded on the way to the target must not reach the
    // hook, or the count would be too high.
    EXPECT_NEAR(static_cast<double>(log.frames()), 0.5 * 48000, 1100);
    player.pause();
    const auto paused = log.frames();
    advance(scheduler, player, 0.5, 0.05);
    EXPECT_EQ(log.frames(), paused);
    // 2.0 plus the half second played; the half second after the pause does not count. The
    // tolerance allows for one step of 0.01.
    EXPECT_NEAR(player.currentTime().seconds(), 2.5, 0.011);
}

namespace {

// Peak resident memory of this process so far, in bytes.
long long peakResidentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// A baseline JPEG of one flat grey at any size, written directly: one component, every
// block a zero DC difference and an end of block, each one a 1-bit code, so even an 8K
// picture is a few hundred kilobytes made at once.
QByteArray flatGreyJpeg(int w, int h) {
    QByteArray j;
    auto u8 = [&](int v) { j.append(static_cast<char>(v & 0xff)); };
    auto u16 = [&](int v) { u8(v >> 8); u8(v); };
    u16(0xffd8);                                    // start of image
    // The length counts itself: 2 bytes, 1 for the table number and 64 entries make 67.
    u16(0xffdb); u16(67); u8(0);                    // quantisation table 0: all ones
    for (int i = 0; i < 64; ++i) u8(1);
    u16(0xffc0); u16(11); u8(8); u16(h); u16(w);    // baseline frame, one component
    u8(1); u8(1); u8(0x11); u8(0);
    for (int tableClass : {0x00, 0x10}) {           // DC and AC table 0: symbol 0, code "0"
        // The length of 20 is 2 for itself, 1 for the class, 16 counts of codes per length and 1
        // symbol. The counts are a single code of one bit and fifteen zeros.
        u16(0xffc4); u16(20); u8(tableClass); u8(1);
        for (int i = 1; i < 16; ++i) u8(0);
        u8(0);
    }
    u16(0xffda); u16(8); u8(1); u8(1); u8(0x00); u8(0); u8(63); u8(0);  // start of scan
    // Sides are rounded up to whole blocks of 8 x 8. For 6000 x 6000 that is 750 * 750 = 562500
    // blocks.
    const qint64 blocks = qint64((w + 7) / 8) * ((h + 7) / 8);
    // Each block takes two zero bits, so four blocks fill a byte: 562500 blocks make 140625 bytes.
    j.append(QByteArray(static_cast<qsizetype>(blocks * 2 / 8), '\0'));
    // With three blocks left over, six zero bits are followed by two ones, giving 0x03. The padded
    // byte is at most 0x3f, so it can never be 0xff, which would need an escape in the scan data.
    if (blocks * 2 % 8) u8(0xff >> (blocks * 2 % 8));  // the last bits padded with ones
    u16(0xffd9);                                    // end of image
    return j;
}

// True only if ffmpeg started, ended by itself within 60 seconds and returned 0. An existing
// output file is overwritten.
bool run(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Three such pictures at 25 fps in an AVI file, packed by ffmpeg as they are, with a
// tone when asked.
bool makeMjpeg(const QString& path, int w, int h, bool withSound) {
    const QString frames = path + QStringLiteral(".mjpeg");
    QFile out(frames);
    if (!out.open(QIODevice::WriteOnly)) return false;
    const QByteArray picture = flatGreyJpeg(w, h);
    for (int i = 0; i < 3; ++i) out.write(picture);
    // Closed before ffmpeg runs, so that all the data is in the file when it reads it.
    out.close();
    QStringList args{"-f", "mjpeg", "-framerate", "25", "-i", frames};
    // Half a second of tone outlasts the three pictures, which take 0.12 seconds, so there is
    // sound for all of the 0.3 seconds played later.
    if (withSound) args << "-f" << "lavfi" << "-i" << "sine=frequency=440:sample_rate=48000:duration=0.5";
    // Copying the stream keeps ffmpeg from decoding and encoding the huge pictures again.
    args << "-c:v" << "copy";
    if (withSound) args << "-c:a" << "pcm_s16le";
    return run(args << path);
}

} // namespace

TEST_F(FfmpegMediaPlayerTest, PicturesLargerThanTheLimitAreRefusedWithoutDecodingThem) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* what;
        int w, h;
        bool sound;
        MediaItemStatus status;
    };
    // Only the first file has sound, so it is still ready once its pictures are refused. The
    // others have nothing left to play and fail.
    const Case cases[] = {
        {"wider than any side allowed", FfmpegMediaPlayer::maxPictureExtent + 128, 16, true,
         MediaItemStatus::ready},
        {"more pixels than allowed", 6000, 6000, false, MediaItemStatus::failed},
        {"8192 x 8192, which once took 2.4 GB", 8192, 8192, false, MediaItemStatus::failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(QStringLiteral("%1x%2.avi").arg(c.w).arg(c.h));
        ASSERT_TRUE(makeMjpeg(path, c.w, c.h, c.sound));
        LogCollector log("kalmo.MediaPlayer");
        // Read after the file is made, so the memory used for building the JPEG is already in the
        // mark.
        const long long before = peakResidentBytes();
        FfmpegMediaPlayer player(path, scheduler);
        ASSERT_TRUE(waitUntilLoaded(scheduler, player));
        player.play();
        advance(scheduler, player, 0.3, 0.05);
        EXPECT_EQ(player.status(), c.status);
        EXPECT_FALSE(player.hasVideo());
        EXPECT_EQ(player.hasAudio(), c.sound) << "the sound of the file still plays";
        EXPECT_FALSE(player.copyFrame(player.currentTime()));
        // One decoded 6000 x 6000 picture at 4 bytes a pixel is 144 million bytes, well over the
        // 64 MiB allowed here.
        EXPECT_LT(peakResidentBytes() - before, 64ll << 20) << "nothing of the picture's size was allocated";
        const auto lines = log.messages();
        ASSERT_EQ(lines.size(), 1u) << "one line says why";
        EXPECT_TRUE(lines[0].contains(QStringLiteral("%1 x %2").arg(c.w).arg(c.h))) << lines[0].toStdString();
    }
}

TEST_F(FfmpegMediaPlayerTest, LargePicturesAreHeldAheadByBytesNotOnlyByCount) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int w = FfmpegMediaPlayer::maxPictureExtent;
    // The tallest picture the pixel limit allows at the greatest width, so it is as large as the
    // player will accept.
    const int h = static_cast<int>(FfmpegMediaPlayer::maxPicturePixels / w);
    const QString path = dir.filePath(QStringLiteral("8k.avi"));
    ASSERT_TRUE(makeMjpeg(path, w, h, false));
    const std::size_t pictureBytes = static_cast<std::size_t>(w) * 4 * static_cast<std::size_t>(h);
    // The test means something only if the byte bound is reached before the bound on the number of
    // pictures.
    ASSERT_GT(pictureBytes * FfmpegMediaPlayer::maxHeldFrames, FfmpegMediaPlayer::maxHeldBytes)
        << "eight such pictures would pass the byte bound";

    FfmpegMediaPlayer player(path, scheduler);
    ASSERT_TRUE(waitUntilLoaded(scheduler, player));
    ASSERT_EQ(player.status(), MediaItemStatus::ready);
    ASSERT_TRUE(player.hasVideo());
    player.settle();
    EXPECT_EQ(player.heldFrameCount(), 2) << "the one on show and the next, never fewer";
    EXPECT_EQ(player.heldFrameBytes(), 2 * pictureBytes);
    const FramePtr first = player.copyFrame(player.currentTime());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width(), w);
    EXPECT_EQ(first->height(), h);
}
