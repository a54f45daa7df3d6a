/*
 * Checks that a background loop starts muted, jumps back to zero at each end and gives up its
 * player, URL and picture when cleared, and that a player layer reports changes and fits its
 * picture to a view. Three of the loop tests pass in a factory that builds fake players and
 * remembers them, so the test can trigger the end of a clip by hand. The other two build the loop
 * on a manual scheduler with the FFmpeg player and generated media, and skip when those files
 * could not be made.
 */
#include "core/ManualScheduler.h"
#include "sources/BackgroundLoopPlayer.h"
#include "sources/FakeMediaPlayer.h"
#include "sources/FfmpegMediaPlayer.h"
#include "sources/MediaFixtures.h"
#include "sources/PlayerDriving.h"
#include "sources/PlayerLayer.h"

#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {

struct FakeFactory {
    // Pointers to the fakes without ownership, in the order made. An entry dangles once the loop
    // has dropped that player, so read old entries only while their player lives.
    std::vector<FakeMediaPlayer*> made;
    BackgroundLoopPlayer::PlayerFactory factory() {
        // The closure keeps a pointer to this object, so the factory must be declared before the
        // loop that uses it and then outlives it.
        return [this](const QString& path) {
            auto p = std::make_unique<FakeMediaPlayer>(path);
            made.push_back(p.get());
            return p;
        };
    }
};

} // namespace

TEST(BackgroundLoopPlayer, LoadPlaysMutedAndEachEndRestartsAtZero) {
    FakeFactory factory;
    BackgroundLoopPlayer loop(factory.factory());
    EXPECT_FALSE(loop.url());
    EXPECT_FALSE(loop.player());
    EXPECT_FALSE(loop.copyCurrentFrame());

    loop.load("/loops/waves.mp4");
    EXPECT_EQ(loop.url(), "/loops/waves.mp4");
    auto* first = factory.made.back();
    EXPECT_EQ(loop.player(), first);
    EXPECT_TRUE(first->isMuted());
    EXPECT_TRUE(first->isPlaying());

    first->setTime(10.0);
    first->reachEnd();
    // Only the restart appears here: setTime moved the fake to 10 s without being recorded as a
    // seek.
    EXPECT_EQ(first->seeks, std::vector<double>{0.0});
    EXPECT_TRUE(first->isPlaying());
    EXPECT_EQ(loop.url(), "/loops/waves.mp4");
}

TEST(BackgroundLoopPlayer, ASecondLoadReplacesTheLoopAndItsObserver) {
    FakeFactory factory;
    BackgroundLoopPlayer loop(factory.factory());
    loop.load("/loops/a.mp4");
    // Fetched before the second load, because that load destroys the first fake and its members
    // could no longer be read.
    auto destroyed = factory.made.back()->destroyed;
    loop.load("/loops/b.mp4");
    EXPECT_EQ(*destroyed, 1);
    auto* second = factory.made.back();
    EXPECT_EQ(loop.url(), "/loops/b.mp4");
    second->reachEnd();
    EXPECT_EQ(second->seeks.size(), 1u) << "exactly one end observer";
}

TEST(BackgroundLoopPlayer, ClearLeavesNoPlayerNoUrlAndNoBackdrop) {
    FakeFactory factory;
    BackgroundLoopPlayer loop(factory.factory());
    loop.load("/loops/a.mp4");
    factory.made.back()->setFrame(Frame::create(PixelFormat::BGRA, 4, 4));
    EXPECT_TRUE(loop.copyCurrentFrame());
    std::vector<std::optional<QString>> urls;
    // Connected after the load, so the list holds just the change made by clear.
    QObject::connect(&loop, &BackgroundLoopPlayer::urlChanged, [&](auto u) { urls.push_back(u); });
    loop.clear();
    EXPECT_FALSE(loop.url());
    EXPECT_FALSE(loop.player());
    EXPECT_FALSE(loop.copyCurrentFrame());
    EXPECT_EQ(urls.size(), 1u);
}

TEST(BackgroundLoopPlayer, RealFileLoopsForeverWithoutChangingItsUrl) {
    if (!MediaFixtures::get().ok) GTEST_SKIP() << "ffmpeg could not make the fixtures";
    ManualScheduler scheduler;
    BackgroundLoopPlayer loop(scheduler);
    loop.load(MediaFixtures::get().videoOnly);
    // The cast is unchecked; it relies on the scheduler constructor making FFmpeg players.
    auto& player = static_cast<FfmpegMediaPlayer&>(*loop.player());
    ASSERT_TRUE(waitUntilLoaded(scheduler, player));
    advance(scheduler, player, 4.5, 0.05);  // two passes of a 2 s file
    EXPECT_TRUE(player.isPlaying());
    // 4.5 s is two full passes of 2 s plus 0.5 s of a third, so the time must be under 1 s. A
    // player that stopped at the end would stand near 2 s.
    EXPECT_LT(player.currentTime().seconds(), 1.0);
    auto frame = loop.copyCurrentFrame();
    ASSERT_TRUE(frame);
    EXPECT_LT(counterIndexOf(*frame), 25);
    EXPECT_EQ(loop.url(), MediaFixtures::get().videoOnly);
}

TEST(BackgroundLoopPlayer, UnplayableFileDrawsNoBackdrop) {
    if (!MediaFixtures::get().ok) GTEST_SKIP() << "ffmpeg could not make the fixtures";
    ManualScheduler scheduler;
    BackgroundLoopPlayer loop(scheduler);
    loop.load(MediaFixtures::get().corrupt);
    auto& player = static_cast<FfmpegMediaPlayer&>(*loop.player());
    // Loading also comes to an end for a file that cannot be played, so this wait does not run
    // out.
    ASSERT_TRUE(waitUntilLoaded(scheduler, player));
    advance(scheduler, player, 0.5, 0.1);
    // The URL stays set even though nothing can be drawn, so a set URL does not prove that there
    // is a picture.
    EXPECT_TRUE(loop.url());
    EXPECT_FALSE(loop.copyCurrentFrame());
}

TEST(PlayerLayer, UpdateChangesOnlyWhatDiffers) {
    FakeMediaPlayer a;
    FakeMediaPlayer b;
    PlayerLayer layer(&a, VideoGravity::resizeAspect);
    EXPECT_FALSE(layer.update(&a, VideoGravity::resizeAspect));
    EXPECT_TRUE(layer.update(&a, VideoGravity::resizeAspectFill));
    EXPECT_EQ(layer.player(), &a);
    EXPECT_EQ(layer.gravity(), VideoGravity::resizeAspectFill);
    EXPECT_TRUE(layer.update(&b, VideoGravity::resizeAspectFill));
    EXPECT_EQ(layer.player(), &b);
}

TEST(PlayerLayer, PictureFitsByGravityAndIsAbsentWithoutAPicture) {
    FakeMediaPlayer player;
    struct Case {
        VideoGravity gravity;
        QRectF expected;
    };
    const QRectF bounds(0, 0, 400, 100);
    // The square picture of 200 is fitted into 400 x 100. Aspect fit scales by 0.5 to 100 x 100,
    // centred at x = (400 - 100) / 2 = 150. Aspect fill scales by 2 to 400 x 400, centred at y =
    // (100 - 400) / 2 = -150. Plain resize takes the bounds and ignores the shape.
    for (const Case c : {Case{VideoGravity::resizeAspect, QRectF(150, 0, 100, 100)},
                         Case{VideoGravity::resizeAspectFill, QRectF(0, -150, 400, 400)},
                         Case{VideoGravity::resize, QRectF(0, 0, 400, 100)}}) {
        PlayerLayer layer(&player, c.gravity);
        EXPECT_EQ(layer.pictureRect(QSizeF(200, 200), bounds), c.expected) << toRaw(c.gravity).toStdString();
    }
    PlayerLayer layer(&player, VideoGravity::resizeAspect);
    EXPECT_FALSE(layer.currentPicture()) << "the view stays black";
    player.setFrame(Frame::create(PixelFormat::BGRA, 2, 2));
    EXPECT_TRUE(layer.currentPicture());
    PlayerLayer empty(nullptr, VideoGravity::resize);
    EXPECT_FALSE(empty.currentPicture());
}
