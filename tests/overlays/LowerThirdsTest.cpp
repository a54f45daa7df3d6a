#include "control/RemoteLowerThirdsAdapter.h"
#include "mixer/MixerFakes.h"
#include "overlays/LowerThirdsManager.h"
#include "sources/FfmpegMediaPlayer.h"
#include "sources/MediaFileInput.h"
#include "sources/MediaFixtures.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {

// A real mixer on virtual time with clips of the two-second counter video, played by
// the FFmpeg player on the same clock.
class LowerThirds : public MixerFixture {
protected:
    void SetUp() override {
        if (!MediaFixtures::get().ok) GTEST_SKIP() << "ffmpeg could not make the test media";
        manager = std::make_shared<LowerThirdsManager>(
            [this](const QString& path) { return MediaFileInput::open(path, scheduler); });
        manager->setMixer(mixer.get());
        mixer->setDefaultFadeDuration(0.5);
    }

    LowerThirdClipRef addClip(qint64 slot = 1) {
        LowerThirdClipRef clip = manager->addClip(MediaFixtures::get().videoOnly, slot);
        EXPECT_TRUE(clip);
        if (clip) clips.push_back(clip->mediaInput());
        settle();
        return clip;
    }
    // Lets every clip's player catch up with the clock and delivers what it posted.
    void settle() {
        for (const auto& media : clips)
            if (auto* p = dynamic_cast<FfmpegMediaPlayer*>(&media->player())) p->settle();
        scheduler.runPending();
    }
    // Moves time on in small steps, as the players' clock and the mixer's timers expect.
    void advance(double seconds) {
        for (double left = seconds; left > 1e-9; left -= 0.02) {
            scheduler.advance(std::min(0.02, left));
            settle();
        }
    }
    const PictureInPictureConfig& slot(qint64 n) const {
        return mixer->pictureInPictures().at(static_cast<std::size_t>(n - 1));
    }
    bool onAir(qint64 n, const QUuid& id) const { return slot(n).isEnabled && slot(n).inputID == id; }
    // Puts a camera into slot `n`, switched on, as the operator would.
    QUuid cameraInSlot(qint64 n) {
        const QUuid cam = addPlain(QStringLiteral("Cam%1").arg(n))->id();
        auto layout = mixer->pictureInPictures();
        layout[static_cast<std::size_t>(n - 1)].inputID = cam;
        layout[static_cast<std::size_t>(n - 1)].isEnabled = true;
        mixer->setPictureInPictures(layout);
        return cam;
    }

    std::shared_ptr<LowerThirdsManager> manager;
    std::vector<std::shared_ptr<MediaFileInput>> clips;
};

} // namespace

TEST_F(LowerThirds, AClipIsAnInputOfTheShowThatNothingPutsOnAir) {
    QSignalSpy listed(manager.get(), &LowerThirdsManager::clipsChanged);
    const auto before = mixer->pictureInPictures();
    LowerThirdClipRef first = addClip(2);
    LowerThirdClipRef second = addClip();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->id(), second->id()) << "the same file twice is two clips";
    EXPECT_EQ(first->targetPIPSlot(), 2);
    ASSERT_EQ(mixer->inputs().size(), 2u);
    EXPECT_EQ(mixer->inputs()[0]->id(), first->id());
    EXPECT_EQ(mixer->inputs()[1]->id(), second->id());
    EXPECT_EQ(first->mediaInput()->name(), "video-only");
    EXPECT_EQ(manager->clipIDs(), (std::set<QUuid>{first->id(), second->id()}));
    EXPECT_EQ(listed.count(), 2);
    EXPECT_EQ(mixer->pictureInPictures(), before);
    EXPECT_FALSE(first->mediaInput()->isPlaying());

    // Without a show nothing is added.
    manager->setMixer(nullptr);
    EXPECT_FALSE(manager->addClip(MediaFixtures::get().videoOnly, 1));
    EXPECT_EQ(manager->clips().size(), 2u);
}

TEST_F(LowerThirds, PlayFadesInAndTheEndTakesTheSlotOff) {
    LowerThirdClipRef clip = addClip(3);
    manager->play(*clip);
    advance(0.1);
    ASSERT_TRUE(onAir(3, clip->id()));
    EXPECT_TRUE(clip->mediaInput()->isPlaying());
    EXPECT_EQ(mixer->pipTransitionDuration(), 0.5);
    // Play again while on air: nothing restarts.
    advance(0.9);
    const double position = clip->mediaInput()->currentTime();
    manager->play(*clip);
    advance(0.05);
    EXPECT_GE(clip->mediaInput()->currentTime(), position);

    advance(1.2);  // past the clip's two seconds
    EXPECT_FALSE(clip->mediaInput()->isPlaying());
    EXPECT_FALSE(slot(3).isEnabled);
    EXPECT_EQ(slot(3).inputID, clip->id()) << "the last picture stays in the box while it fades";
    EXPECT_TRUE(mixer->pipTransitionStartTime()) << "the slot fades out";
    advance(0.6);
    EXPECT_FALSE(mixer->pipTransitionStartTime());
}

TEST_F(LowerThirds, TheEndTakesOffTheSlotTheClipPlaysInNotTheOneChosenSince) {
    LowerThirdClipRef clip = addClip(1);
    const QUuid cam = cameraInSlot(4);
    manager->play(*clip);
    advance(0.2);
    ASSERT_TRUE(onAir(1, clip->id()));
    clip->setTargetPIPSlot(4);
    advance(2.0);
    EXPECT_FALSE(slot(1).isEnabled) << "the clip's own slot goes off";
    EXPECT_TRUE(onAir(4, cam)) << "the newly chosen slot keeps what it shows";
}

TEST_F(LowerThirds, StopTakesOffOnlyWhereTheClipIsOnAir) {
    LowerThirdClipRef clip = addClip(2);
    const QUuid cam = cameraInSlot(2);
    QSignalSpy writes(mixer.get(), &MixerState::pictureInPicturesChanged);
    // Not on air: its slot shows a camera, which stays.
    manager->stop(*clip);
    advance(0.6);
    EXPECT_EQ(writes.count(), 0);
    EXPECT_TRUE(onAir(2, cam));

    manager->play(*clip);
    advance(0.6);
    ASSERT_TRUE(onAir(2, clip->id()));
    clip->setTargetPIPSlot(5);
    manager->stop(*clip);
    EXPECT_FALSE(slot(2).isEnabled);
    EXPECT_FALSE(slot(5).isEnabled);
    // The clip plays on while its box fades, then pauses.
    advance(0.3);
    EXPECT_TRUE(clip->mediaInput()->isPlaying());
    advance(0.3);
    EXPECT_FALSE(clip->mediaInput()->isPlaying());

    // Stop again once off air: nothing at all.
    writes.clear();
    manager->stop(*clip);
    EXPECT_EQ(writes.count(), 0);
}

TEST_F(LowerThirds, ASecondClipInTheSameSlotIsNotTakenOffByTheFirstOnesEnd) {
    LowerThirdClipRef first = addClip(1);
    LowerThirdClipRef second = addClip(1);
    mixer->setDefaultFadeDuration(1.0);
    manager->play(*first);
    advance(1.6);
    manager->play(*second);
    // The first ends (at 2 s) during the cross-fade, before it is paused.
    advance(0.6);
    EXPECT_FALSE(first->mediaInput()->isPlaying());
    EXPECT_TRUE(onAir(1, second->id()));
    EXPECT_TRUE(second->mediaInput()->isPlaying());
}

TEST_F(LowerThirds, RemovingAClipOnAirSwitchesItsSlotOffAtOnce) {
    LowerThirdClipRef keep = addClip(2);
    LowerThirdClipRef clip = addClip(1);
    manager->play(*clip);
    advance(0.6);
    ASSERT_TRUE(onAir(1, clip->id()));
    const QUuid id = clip->id();
    QSignalSpy listed(manager.get(), &LowerThirdsManager::clipsChanged);
    manager->removeClip(*clip);
    EXPECT_FALSE(slot(1).isEnabled);
    EXPECT_FALSE(mixer->pipTransitionStartTime()) << "no fade of a box whose input is gone";
    EXPECT_FALSE(mixer->input(id));
    EXPECT_FALSE(clip->mediaInput()->isPlaying());
    ASSERT_EQ(manager->clips().size(), 1u);
    EXPECT_EQ(manager->clips()[0], keep);
    EXPECT_EQ(listed.count(), 1);
    // Its end can no longer reach the show.
    const auto layout = mixer->pictureInPictures();
    clip->mediaInput()->play();
    advance(2.5);
    EXPECT_EQ(mixer->pictureInPictures(), layout);
}

TEST_F(LowerThirds, NothingHappensOnceTheManagerOrTheShowIsGone) {
    LowerThirdClipRef clip = addClip(1);
    manager->play(*clip);
    advance(0.6);
    ASSERT_TRUE(onAir(1, clip->id()));
    // The manager goes while its clip plays on: the clip's end changes nothing.
    manager.reset();
    advance(2.0);
    EXPECT_FALSE(clip->mediaInput()->isPlaying());
    EXPECT_TRUE(onAir(1, clip->id()));
}

TEST_F(LowerThirds, AClipWhoseInputLeftTheShowDoesNotPlay) {
    LowerThirdClipRef clip = addClip(1);
    // A recalled show or a new one removes every input, the clips' among them.
    mixer->removeInput(clip->id());
    QSignalSpy writes(mixer.get(), &MixerState::pictureInPicturesChanged);
    manager->play(*clip);
    advance(0.6);
    EXPECT_EQ(writes.count(), 0);
    EXPECT_FALSE(slot(1).isEnabled);
    EXPECT_EQ(manager->clips().size(), 1u) << "the playlist keeps it";
    manager->removeClip(*clip);
    EXPECT_TRUE(manager->clips().empty());
}

TEST_F(LowerThirds, RemoteControlCountsClipsFromOne) {
    LowerThirdClipRef a = addClip(1);
    LowerThirdClipRef b = addClip(2);
    RemoteLowerThirdsAdapter remote(manager);
    EXPECT_EQ(remote.clipCount(), 2u);
    remote.play(2);  // a third clip: nothing
    advance(0.6);
    EXPECT_FALSE(slot(1).isEnabled);
    EXPECT_FALSE(slot(2).isEnabled);
    remote.play(1);
    advance(0.6);
    EXPECT_TRUE(onAir(2, b->id()));
    remote.stop(1);
    advance(0.6);
    EXPECT_FALSE(slot(2).isEnabled);
    manager.reset();
    EXPECT_EQ(remote.clipCount(), 0u);
    remote.play(0);  // no manager: nothing, no crash
}
