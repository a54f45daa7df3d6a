/*
 * Drives a MediaFileInput through playback, marks, looping, fader ramps, fades and audio draining,
 * mostly on a fake player whose time, volume and end of file the tests set by hand. Timers fire
 * only when a test advances the scheduler, so a check can count on an exact number of ticks. The
 * input owns the player, while the rig keeps a raw pointer to it for staging events and reading
 * back volume, seeks and pauses. The last two tests put the FFmpeg player on generated files,
 * where times are compared with tolerances.
 */
#include "core/ManualScheduler.h"
#include "sources/FakeMediaPlayer.h"
#include "sources/FfmpegMediaPlayer.h"
#include "sources/MediaFileInput.h"
#include "sources/MediaFixtures.h"
#include "sources/PlayerDriving.h"

#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {

// An input on a fake player under virtual time, counting its end events.
struct InputRig {
    InputRig() {
        auto fake = std::make_unique<FakeMediaPlayer>();
        // The pointer is taken before the move hands the player to the input; it is valid only as
        // long as the input lives.
        player = fake.get();
        input = std::make_unique<MediaFileInput>("/shows/clip.mov", std::move(fake), scheduler);
        QObject::connect(input.get(), &MediaFileInput::didFinishPlaying, [this]() { ++finished; });
    }
    // Plays from `from` and lets the time ticks run up to `to`.
    void playThrough(double from, double to) {
        player->setTime(from);
        input->play();
        // The player's time is set before each advance, so the tick that fires reads the new time.
        // From 9.0 to 11.0 this makes eight ticks, at 9.25 up to 11.0; the small margin keeps a
        // rounding remainder from adding a ninth.
        for (double t = from; t < to - 1e-9; t += 0.25) {
            player->setTime(std::min(t + 0.25, to));
            scheduler.advance(0.25);
        }
    }

    // Declared before the input and so destroyed after it, because the input's timers run on this
    // scheduler.
    ManualScheduler scheduler;
    FakeMediaPlayer* player;
    std::unique_ptr<MediaFileInput> input;
    int finished = 0;
};

// The rig stays a plain struct beside the fixture, which lets a table test build a fresh one for
// each row, as FadeOutCases does.
class MediaFileInputTest : public ::testing::Test, public InputRig {};

} // namespace

TEST_F(MediaFileInputTest, StartsSilentStoppedAndUnloaded) {
    EXPECT_EQ(input->name(), "clip");
    EXPECT_EQ(input->kind(), InputKind::mediaFile);
    EXPECT_TRUE(input->hasAudio());
    EXPECT_TRUE(input->isAvailable());
    EXPECT_EQ(player->volume(), 0.0f);
    EXPECT_FALSE(input->isPlaying());
    EXPECT_EQ(input->duration(), 0.0);
    EXPECT_FALSE(input->thumbnail());
    EXPECT_FALSE(input->naturalSize());
    EXPECT_TRUE(player->hasHook()) << "the audio tap listens to the player";

    // Duration, size and thumbnail arrive only when loading finishes. Until then the duration
    // reads 0 and the other two are empty, so callers have to cope with both states.
    int durationSignals = 0;
    QObject::connect(input.get(), &MediaFileInput::durationChanged, [&](double) { ++durationSignals; });
    player->finishLoading(12.5, QSizeF(1080, 1920));
    EXPECT_EQ(input->duration(), 12.5);
    EXPECT_EQ(durationSignals, 1);
    EXPECT_TRUE(input->thumbnail());
    EXPECT_EQ(input->naturalSize(), QSizeF(1080, 1920));
}

TEST_F(MediaFileInputTest, NameDropsOnlyTheLastExtension) {
    MediaFileInput input2("/a/b/show.final.mp4", std::make_unique<FakeMediaPlayer>(), scheduler);
    EXPECT_EQ(input2.name(), "show.final");
}

TEST_F(MediaFileInputTest, MarksAtTheCurrentTimeStayOrdered) {
    struct Case {
        std::optional<double> in, out;
        double now;
        bool settingIn;
        double expected;
    };
    // A mark that would cross its partner is held at the partner: with the out mark at 10 and the
    // time at 12, the in mark becomes 10; with the in mark at 8 and the time at 5, the out mark
    // becomes 8. Without a partner the time is taken as it is.
    const Case cases[] = {
        {std::nullopt, 10.0, 12.0, true, 10.0},
        {std::nullopt, 10.0, 4.0, true, 4.0},
        {std::nullopt, std::nullopt, 7.0, true, 7.0},
        {8.0, std::nullopt, 5.0, false, 8.0},
        {8.0, std::nullopt, 9.0, false, 9.0},
        {std::nullopt, std::nullopt, 3.0, false, 3.0},
    };
    for (const auto& c : cases) {
        // The overloads with a value set or clear a mark directly, which also wipes what the
        // previous row left. The ones without an argument, used below, take the published current
        // time.
        input->setMarkIn(c.in);
        input->setMarkOut(c.out);
        player->setTime(c.now);
        scheduler.advance(0.25);  // a time tick publishes the current time
        ASSERT_EQ(input->currentTime(), c.now);
        if (c.settingIn) {
            input->setMarkIn();
            EXPECT_EQ(input->markIn(), c.expected);
        } else {
            input->setMarkOut();
            EXPECT_EQ(input->markOut(), c.expected);
        }
    }
}

TEST_F(MediaFileInputTest, MarkOutStopsOnceWhenNotLooping) {
    input->setMarkOut(10.0);
    // The tick at 10.0 meets the mark and stops playback. The remaining ticks up to 11.0 read
    // times past the mark, and must not send the event again.
    playThrough(9.0, 11.0);
    EXPECT_FALSE(input->isPlaying());
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(finished, 1);
    scheduler.advance(1.0);
    EXPECT_EQ(finished, 1) << "later ticks send nothing";
}

TEST_F(MediaFileInputTest, MarkOutLoopsToTheMarkIn) {
    for (std::optional<double> markIn : {std::optional<double>(), std::optional<double>(3.0)}) {
        // Seeks pile up on the player over both rounds; clearing them makes back() belong to this
        // round. Without a mark-in the loop returns to 0, with one to 3.
        player->seeks.clear();
        input->setMarkIn(markIn);
        input->setMarkOut(10.0);
        input->setLooping(true);
        playThrough(9.5, 10.0);
        ASSERT_FALSE(player->seeks.empty());
        EXPECT_EQ(player->seeks.back(), markIn.value_or(0.0));
        EXPECT_TRUE(input->isPlaying());
        EXPECT_TRUE(player->isPlaying());
        EXPECT_EQ(finished, 0);
        input->pause();
    }
}

TEST_F(MediaFileInputTest, MarkOutPassedWhilePausedDoesNothing) {
    input->setMarkOut(10.0);
    player->setTime(12.0);
    // Every tick in this second reads 12.0, past the mark. The pause count of 0 shows that a
    // stopped input skips the mark altogether instead of pausing the player once more.
    scheduler.advance(1.0);
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(player->pauseCalls, 0);
}

TEST_F(MediaFileInputTest, EndOfFileLoopsOrFinishesOnlyWhenPlaybackReallyEnded) {
    input->play();
    player->reachEnd();
    EXPECT_FALSE(input->isPlaying());
    EXPECT_EQ(finished, 1);

    // An end that arrives for a paused or faded input is stale: nothing happens.
    player->reachEnd();
    EXPECT_EQ(finished, 1);

    // The end of the file follows the same looping rule as a mark-out: seek to the mark-in, keep
    // playing and send no event, so the count stays at the 1 from the first part.
    input->setLooping(true);
    input->setMarkIn(2.0);
    input->play();
    player->reachEnd();
    EXPECT_TRUE(input->isPlaying());
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(player->seeks.back(), 2.0);
    EXPECT_EQ(finished, 1);
}

TEST_F(MediaFileInputTest, PlayAppliesMuteOrFaderGainAndNeverSeeks) {
    input->setFaderGain(0.7f);
    // A ramp lasts 6 x 0.0025 = 0.015 s and runs on a paused input too. Waiting 0.1 s makes sure
    // none is under way when play() sets the volume.
    scheduler.advance(0.1);
    input->play();
    EXPECT_EQ(player->volume(), 0.7f);
    input->pause();
    input->setMuted(true);
    input->play();
    EXPECT_EQ(player->volume(), 0.0f);
    // play() goes on from wherever the player stands, so a caller that wants to start at the
    // mark-in has to seek first.
    EXPECT_TRUE(player->seeks.empty());
}

TEST_F(MediaFileInputTest, FaderRampTable) {
    struct Case {
        const char* what;
        bool muted;
        float startVolume;
        float gain;
        std::vector<float> steps;
    };
    // A ramp has six equal steps from the present volume to its target: 1.0 to 0.5 falls by 0.0833
    // a step. A muted input ramps to 0 instead of the gain, so 0.6 falls by 0.1 a step.
    const Case cases[] = {
        {"from 1 to 0.5", false, 1.0f, 0.5f, {0.9167f, 0.8333f, 0.75f, 0.6667f, 0.5833f, 0.5f}},
        {"muted ramps to 0", true, 0.6f, 0.5f, {0.5f, 0.4f, 0.3f, 0.2f, 0.1f, 0.0f}},
        {"already there: no ramp", false, 0.5f, 0.5f, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        input->setMuted(c.muted);
        input->setPlayerVolume(c.startVolume);
        input->setFaderGain(c.gain);
        // The gain reads back as the requested value at once, before the volume has reached it,
        // and also while muted, when the volume goes elsewhere.
        EXPECT_EQ(input->faderGain(), c.gain);
        EXPECT_EQ(input->isFaderRamping(), !c.steps.empty());
        for (float expected : c.steps) {
            scheduler.advance(0.0025);
            EXPECT_NEAR(player->volume(), expected, 1e-4);
        }
        EXPECT_FALSE(input->isFaderRamping());
    }
}

TEST_F(MediaFileInputTest, AFaderMoveToThePresentVolumeCancelsARunningRamp) {
    input->setPlayerVolume(1.0f);
    input->setFaderGain(0.0f);
    scheduler.advance(0.0025 * 3);  // at 0.5
    // Three of six steps from 1.0 to 0 leave the volume at the new gain, so no new ramp is needed.
    // The old one still has to be stopped, or it would carry on down to 0 during the next 0.1 s.
    input->setFaderGain(0.5f);
    EXPECT_FALSE(input->isFaderRamping());
    scheduler.advance(0.1);
    EXPECT_NEAR(player->volume(), 0.5f, 1e-6);
}

TEST_F(MediaFileInputTest, SettingThePlayerVolumeStopsAFaderRamp) {
    input->setPlayerVolume(1.0f);
    input->setFaderGain(0.2f);
    // One step is taken so that the ramp is truly under way; if it outlived the direct setting
    // below, its next steps would overwrite the 0.
    scheduler.advance(0.0025);
    input->setPlayerVolume(0.0f);  // a take silences the input
    scheduler.advance(0.1);
    EXPECT_EQ(player->volume(), 0.0f);
}

TEST_F(MediaFileInputTest, FadeOutLowersInTwentyStepsThenPausesAtTheFaderGain) {
    input->setFaderGain(0.8f);
    scheduler.advance(0.1);
    input->play();
    EXPECT_EQ(player->volume(), 0.8f);
    // Twenty steps over 2 s are 0.1 s apart, each a twentieth of the starting volume: 0.8 / 20 =
    // 0.04. After step 19 the volume is 0.04 and the input still plays.
    input->fadeOut(2.0);
    for (int k = 1; k <= 19; ++k) {
        scheduler.advance(0.1);
        EXPECT_NEAR(player->volume(), 0.8f - 0.04f * k, 1e-5) << "step " << k;
        EXPECT_TRUE(input->isPlaying());
    }
    // The twentieth step ends the fade: playback pauses and the volume goes back to the gain of
    // 0.8, so the input is not left silent for its next use.
    scheduler.advance(0.1);
    EXPECT_FALSE(input->isPlaying());
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(player->volume(), 0.8f);
    EXPECT_EQ(finished, 0) << "a completed fade-out sends no end event";
    EXPECT_EQ(scheduler.activeTimerCount(), 1u) << "only the time tick is left";
}

TEST_F(MediaFileInputTest, FadeOutCases) {
    struct Case {
        const char* what;
        std::function<void(InputRig&)> act;
        bool playing;
        float volume;
        bool fading;
    };
    // The gain starts at 1, so a 1 s fade falls by 0.05 every 0.05 s: after 0.5 s the volume is
    // 0.5, after 0.25 s it is 0.75. The 0 in the first row is the silence an input starts with.
    const Case cases[] = {
        {"on a paused input nothing happens",
         [](InputRig& t) { t.input->fadeOut(1.0); }, false, 0.0f, false},
        {"zero duration pauses at once and restores the fader gain",
         [](InputRig& t) {
             t.input->play();
             t.input->fadeOut(0.0);
         },
         false, 1.0f, false},
        {"negative duration likewise",
         [](InputRig& t) {
             t.input->play();
             t.input->fadeOut(-3.0);
         },
         false, 1.0f, false},
        {"play during a fade cancels it at full volume",
         [](InputRig& t) {
             t.input->play();
             t.input->fadeOut(1.0);
             t.scheduler.advance(0.5);
             t.input->play();
             // Long enough for the fade to reach its end and pause the input, had play() not
             // cancelled it.
             t.scheduler.advance(1.0);
         },
         true, 1.0f, false},
        {"pause during a fade cancels it where it is",
         [](InputRig& t) {
             t.input->play();
             t.input->fadeOut(1.0);
             t.scheduler.advance(0.5);
             t.input->pause();
             t.scheduler.advance(1.0);
         },
         false, 0.5f, false},
        {"the fade timer can be stopped from outside",
         [](InputRig& t) {
             t.input->play();
             t.input->fadeOut(1.0);
             t.scheduler.advance(0.25);
             // Stopping only the timer leaves the input playing at the volume reached so far, here
             // five steps down.
             t.input->stopFadeTimer();
             t.scheduler.advance(1.0);
         },
         true, 0.75f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new rig for each row keeps volume, timers and event counts from leaking into the next
        // one.
        InputRig t;
        c.act(t);
        EXPECT_EQ(t.input->isPlaying(), c.playing);
        EXPECT_NEAR(t.player->volume(), c.volume, 1e-5);
        EXPECT_EQ(t.input->isFading(), c.fading);
        EXPECT_EQ(t.finished, 0);
    }
}

TEST_F(MediaFileInputTest, EveryTimerStopsWhenTheInputIsReleased) {
    // Copied out first, because the player pointer dangles once the input is reset.
    auto destroyed = player->destroyed;
    input->play();
    input->setFaderGain(0.3f);
    input->fadeOut(5.0);
    // The three are the time tick, the fader ramp and the fade-out, all running at once.
    EXPECT_EQ(scheduler.activeTimerCount(), 3u);
    input.reset();
    EXPECT_EQ(*destroyed, 1) << "the player goes with the input";
    EXPECT_EQ(scheduler.activeTimerCount(), 0u);
    // A callback left behind would now run on the freed input.
    scheduler.advance(10.0);
}

TEST_F(MediaFileInputTest, AudioComesFromTheTapAsCanonicalBuffersPerConsumer) {
    EXPECT_FALSE(input->latestAudioBuffer());
    EXPECT_TRUE(input->drainAudioBuffers(AudioConsumer::recording).empty());
    // A mono block at 44.1 kHz, unlike the output format in both rate and channels, so the checks
    // below show a real conversion.
    auto block = AudioBuffer::make(44100, 1, 441);
    player->deliver(block);
    player->deliver(block);
    ASSERT_TRUE(input->latestAudioBuffer());
    EXPECT_EQ(input->latestAudioBuffer()->sampleRate(), 48000.0);
    EXPECT_EQ(input->latestAudioBuffer()->channelCount(), 2);
    // Each consumer has a queue of its own: draining one leaves the other's two buffers in place.
    // Looking at the latest buffer takes nothing from either.
    EXPECT_EQ(input->drainAudioBuffers(AudioConsumer::recording).size(), 2u);
    EXPECT_EQ(input->drainAudioBuffers(AudioConsumer::stream).size(), 2u);
    EXPECT_TRUE(input->drainAudioBuffers(AudioConsumer::recording).empty());
}

TEST_F(MediaFileInputTest, ForwardsPlayerOperationsTheMixerUses) {
    input->seek(4.5);
    EXPECT_EQ(player->seeks.back(), 4.5);
    // 4.5 s counted in units of 1/600 s is 4.5 x 600 = 2700.
    EXPECT_EQ(input->playerCurrentTime(), MediaTime(2700, 600));
    input->setAudioOutputDevice("speakers");
    EXPECT_EQ(player->audioOutputDevice(), "speakers");
    EXPECT_FALSE(input->hasNewFrameAtCurrentTime());
    const FramePtr picture = Frame::create(PixelFormat::BGRA, 8, 8);
    player->setFrame(picture);
    EXPECT_TRUE(input->hasNewFrameAtCurrentTime());
    EXPECT_EQ(static_cast<const FrameProvider&>(*input).currentFrame(), picture);
    EXPECT_TRUE(input->hasNewFrameAtCurrentTime()) << "a render does not count as a copy";
    EXPECT_TRUE(input->captureThumbnail());
    EXPECT_TRUE(input->copyCurrentFrame());
}

// ---- on real decoding

TEST(MediaFileInputPlayback, PlaysARealFileToItsMarkOutAndFeedsTwoConsumers) {
    if (!MediaFixtures::get().ok) GTEST_SKIP() << "ffmpeg could not make the fixtures";
    ManualScheduler scheduler;
    auto player = std::make_unique<FfmpegMediaPlayer>(MediaFixtures::get().counterH264, scheduler);
    FfmpegMediaPlayer* raw = player.get();
    MediaFileInput input(MediaFixtures::get().counterH264, std::move(player), scheduler);
    int finished = 0;
    QObject::connect(&input, &MediaFileInput::didFinishPlaying, [&]() { ++finished; });
    ASSERT_TRUE(waitUntilLoaded(scheduler, *raw));
    EXPECT_NEAR(input.duration(), 3.0, 0.05);
    EXPECT_EQ(input.naturalSize(), QSizeF(320, 240));
    ASSERT_TRUE(input.thumbnail());
    EXPECT_EQ(counterIndexOf(*input.thumbnail()), 0);

    input.setMarkOut(1.0);
    input.seek(0.5);
    input.play();
    // Playing from 0.5 to the mark at 1.0 takes half of this second; the rest shows that the input
    // stays stopped.
    advance(scheduler, *raw, 1.0, 0.01);
    EXPECT_FALSE(input.isPlaying());
    EXPECT_EQ(finished, 1);
    // The mark is checked on quarter-second ticks, so playback may run up to 0.25 s past it. At 25
    // frames a second that is about 6.5 frames, hence the 7 allowed around frame 25 below.
    EXPECT_NEAR(input.currentTime(), 1.0, 0.26);
    auto frame = input.captureThumbnail();
    ASSERT_TRUE(frame);
    EXPECT_NEAR(counterIndexOf(*frame), 25, 7);

    const auto recording = input.drainAudioBuffers(AudioConsumer::recording);
    const auto network = input.drainAudioBuffers(AudioConsumer::networkOutputs);
    EXPECT_EQ(recording, network);
    std::int64_t frames = 0;
    for (const auto& b : recording) frames += b->frameCount();
    // Half a second of sound is 24000 frames at 48 kHz, with the same quarter-second overrun
    // allowed.
    EXPECT_NEAR(static_cast<double>(frames), 0.5 * 48000, 0.26 * 48000);

    // Play on from the mark-out to the end of the file: one more event.
    input.setMarkOut(std::nullopt);
    input.play();
    // About 2 s of the file are left, so 2.5 s carries playback past its end.
    advance(scheduler, *raw, 2.5, 0.05);
    EXPECT_EQ(finished, 2);
    EXPECT_FALSE(input.isPlaying());
}

TEST(MediaFileInputPlayback, BadFilesStillMakeAQuietInput) {
    if (!MediaFixtures::get().ok) GTEST_SKIP() << "ffmpeg could not make the fixtures";
    ManualScheduler scheduler;
    const auto& fx = MediaFixtures::get();
    for (const QString& path : {fx.missing, fx.corrupt, fx.truncated, fx.videoOnly, fx.audioOnlyMono,
                                fx.subtitlesOnly}) {
        SCOPED_TRACE(path.toStdString());
        auto input = MediaFileInput::open(path, scheduler);
        ASSERT_TRUE(input);
        // The cast relies on open() building the input on an FFmpeg player; the driving helpers
        // need that type.
        auto& player = static_cast<FfmpegMediaPlayer&>(input->player());
        // Loading has to come to an end for unreadable files too, or this wait fails.
        ASSERT_TRUE(waitUntilLoaded(scheduler, player));
        input->play();
        input->setFaderGain(0.5f);
        advance(scheduler, player, 0.5, 0.05);
        input->fadeOut(0.2);
        advance(scheduler, player, 0.5, 0.05);
        EXPECT_FALSE(input->isPlaying());
        // This answer does not depend on the file's tracks: it is true even for the video-only and
        // the missing file.
        EXPECT_EQ(input->hasAudio(), true);
    }
}
