/*
 * Feeds blocks of sound to an audio tap and examines what comes out: 48 kHz stereo whatever the
 * source format, with a separate bounded backlog for each consumer. Most tests push generated sine
 * blocks straight into the tap, then look at its latest buffer or drain a backlog. Two others
 * attach the tap to a player, a fake one to follow ownership and a real one decoding a file.
 * Draining empties a consumer's backlog, so a test that needs the buffers again keeps what the
 * drain returned.
 */
#include "core/ManualScheduler.h"
#include "sources/FakeMediaPlayer.h"
#include "sources/FfmpegMediaPlayer.h"
#include "sources/MediaFileAudioTap.h"
#include "sources/MediaFixtures.h"
#include "sources/PlayerDriving.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kalmo;
using namespace kalmo::test;

namespace {

// A 440 Hz tone at half of full scale, the same in every channel. Without a phase argument each
// block starts again at zero, so successive blocks don't join into one continuous wave.
AudioBufferPtr sine(double rate, int channels, int frames, double phase = 0.0) {
    auto b = AudioBuffer::make(rate, channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            b->channel(c)[i] = static_cast<float>(0.5 * std::sin(phase + 2 * M_PI * 440 * i / rate));
    return b;
}

void expectCanonical(const AudioBuffer& b) {
    EXPECT_EQ(b.sampleRate(), 48000.0);
    EXPECT_EQ(b.channelCount(), 2);
}

} // namespace

TEST(MediaFileAudioTap, OutputFrameCountsStayWithinTheCapacityRule) {
    struct Case {
        double rate;
        int channels;
        int frames;
        int capacity;  // integer part of 48000 / rate x frames, plus 32
    };
    // Two cases at the output rate and three that need resampling. For 44100 Hz, 1024 x 48000 /
    // 44100 is 1114.56, so 1114 + 32 = 1146; for 32000 Hz, 1536 x 1.5 + 32 = 2336.
    for (const Case c : {Case{48000, 2, 1024, 1056}, Case{48000, 1, 480, 512},
                         Case{44100, 2, 1024, 1146}, Case{44100, 1, 1024, 1146},
                         Case{32000, 6, 1536, 2336}}) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.channels << " ch");
        auto tap = std::make_shared<MediaFileAudioTap>();
        std::int64_t total = 0;
        for (int i = 0; i < 20; ++i) {
            tap->process(sine(c.rate, c.channels, c.frames));
            auto out = tap->latestAudioBuffer();
            ASSERT_TRUE(out);
            expectCanonical(*out);
            EXPECT_LE(out->frameCount(), c.capacity);
        }
        for (const auto& b : tap->drainAccumulatedBuffers(AudioConsumer::recording))
            total += b->frameCount();
        // At 44100 Hz, 20 blocks of 1024 frames should give about 22291 frames. The 64 frames of
        // slack cover rounding and what a resampler may still hold back, since nothing flushes it
        // here.
        const double expected = 20.0 * c.frames * 48000.0 / c.rate;
        EXPECT_NEAR(static_cast<double>(total), expected, 64.0);
        if (c.rate == 48000) {
            EXPECT_EQ(total, 20 * c.frames) << "same rate: every frame, no delay";
        }
    }
}

TEST(MediaFileAudioTap, MonoFeedsBothChannelsEqually) {
    auto tap = std::make_shared<MediaFileAudioTap>();
    auto mono = sine(48000, 1, 960);
    tap->process(mono);
    auto out = tap->latestAudioBuffer();
    ASSERT_TRUE(out);
    ASSERT_EQ(out->frameCount(), 960);
    for (int i = 0; i < 960; ++i) {
        EXPECT_EQ(out->channel(0)[i], out->channel(1)[i]);
        EXPECT_NEAR(out->channel(0)[i], mono->channel(0)[i], 1e-6) << "at full level";
    }
}

TEST(MediaFileAudioTap, BacklogIsBoundedAndDrainedInArrivalOrderPerConsumer) {
    auto tap = std::make_shared<MediaFileAudioTap>();
    std::vector<AudioBufferPtr> converted;
    // One block more than the backlog holds, so the oldest must go: converted[0] is lost and the
    // drain starts at converted[1]. The comparisons below are of pointers, so they also show that
    // consumers share the buffers rather than getting copies.
    for (int i = 0; i < 1001; ++i) {
        tap->process(sine(48000, 2, 16));
        converted.push_back(tap->latestAudioBuffer());
    }
    auto recording = tap->drainAccumulatedBuffers(AudioConsumer::recording);
    ASSERT_EQ(recording.size(), 1000u);
    EXPECT_EQ(recording.front(), converted[1]);
    EXPECT_EQ(recording.back(), converted[1000]);
    EXPECT_TRUE(tap->drainAccumulatedBuffers(AudioConsumer::recording).empty());
    EXPECT_EQ(tap->latestAudioBuffer(), converted[1000]);
    // Another consumer still has its own 1000.
    EXPECT_EQ(tap->drainAccumulatedBuffers(AudioConsumer::networkOutputs), recording);
}

TEST(MediaFileAudioTap, AnotherSourceFormatRebuildsTheConverter) {
    auto tap = std::make_shared<MediaFileAudioTap>();
    tap->process(sine(44100, 1, 1024));
    tap->process(sine(44100, 1, 1024));
    EXPECT_EQ(tap->converterBuildCount(), 1);
    tap->process(sine(32000, 2, 1024));
    EXPECT_EQ(tap->converterBuildCount(), 2);
    expectCanonical(*tap->latestAudioBuffer());
    // Neither a null block nor one of zero frames may add to the backlog: the three buffers
    // counted below come from the two 44100 Hz blocks and the one at 32000 Hz.
    tap->process(nullptr);
    tap->process(AudioBuffer::make(48000, 2, 0));
    EXPECT_EQ(tap->drainAccumulatedBuffers(AudioConsumer::cue).size(), 3u) << "empty blocks dropped";
}

TEST(MediaFileAudioTap, LivesAsLongAsThePlayerItIsAttachedTo) {
    FakeMediaPlayer player;
    std::weak_ptr<MediaFileAudioTap> weak;
    {
        auto tap = std::make_shared<MediaFileAudioTap>();
        weak = tap;
        tap->attach(player);
    }
    ASSERT_FALSE(weak.expired()) << "the player's hook keeps the tap";
    player.deliver(sine(48000, 2, 64));
    EXPECT_TRUE(weak.lock()->latestAudioBuffer());
    // The hook held the last strong reference once the inner scope ended, so clearing it must
    // destroy the tap.
    player.setAudioHook(nullptr);
    EXPECT_TRUE(weak.expired());
}

TEST(MediaFileAudioTap, RealMonoFileComesOutAs48kStereo) {
    if (!MediaFixtures::get().ok) GTEST_SKIP() << "ffmpeg could not make the fixtures";
    ManualScheduler scheduler;
    auto tap = std::make_shared<MediaFileAudioTap>();
    std::int64_t frames = 0;
    {
        FfmpegMediaPlayer player(MediaFixtures::get().audioOnlyMono, scheduler);
        tap->attach(player);
        ASSERT_TRUE(waitUntilLoaded(scheduler, player));
        player.play();
        // Played for longer than the two seconds of sound expected below, so that the file is
        // heard to its end.
        advance(scheduler, player, 2.5, 0.05);
    }
    // The player is gone by now, so no further blocks can arrive between the two drains and they
    // can be compared as equals.
    auto a = tap->drainAccumulatedBuffers(AudioConsumer::recording);
    auto b = tap->drainAccumulatedBuffers(AudioConsumer::networkOutputs);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, b) << "two consumers each get every buffer once";
    for (const auto& buffer : a) {
        expectCanonical(*buffer);
        EXPECT_LE(buffer->frameCount(), 1146);
        frames += buffer->frameCount();
        for (int i = 0; i < buffer->frameCount(); ++i)
            ASSERT_EQ(buffer->channel(0)[i], buffer->channel(1)[i]);
    }
    EXPECT_NEAR(static_cast<double>(frames), 2.0 * 48000, 2048);
}
