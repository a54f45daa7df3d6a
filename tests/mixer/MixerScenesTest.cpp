/*
 * Covers saved scenes from creation through recording and recall to deletion. A scene holds an
 * input, a fade time and a key, plus an optional slot layout, DSK list and music track; a recall
 * leaves alone the optional parts that are absent. recallScene takes the input to Program first,
 * and later steps on the scheduler mark the scene active and restore the slots. Tests therefore
 * run the scheduler before they look at the result. Scenes are edited by changing a copy of the
 * list and storing it whole.
 */
#include "mixer/MixerFakes.h"

using namespace kalmo;
using namespace kalmo::test;

namespace {

// Adds a fake playlist to the fixture, through which a test sets the current track and reads back
// which tracks were started.
class MixerScenes : public MixerFixture {
protected:
    MixerScenes() {
        music = std::make_shared<FakeMusicPlaylist>();
        mixer->setMusicPlaylist(music);
    }
    // A scene on input `input` with the given fade, key on, and the layout of now with
    // slot 3 switched on showing `input`.
    QUuid sceneOn(const QString& input, double fade, const QString& name = QStringLiteral("Look")) {
        // The mixer appends the scene and gives it its id. The fields are then filled in on a copy
        // of the list, whose last entry is the new scene, and nothing reaches the mixer before
        // setScenes.
        const QUuid s = mixer->addScene(name);
        auto scenes = mixer->scenes();
        MixerScene& scene = scenes.back();
        scene.inputID = id(input);
        scene.fadeDuration = fade;
        scene.keying.isEnabled = true;
        // Starting from the live layout leaves slot 3, index 2, as the only slot that a recall has
        // to change.
        auto layout = mixer->pictureInPictures();
        layout[2].isEnabled = true;
        layout[2].inputID = id(input);
        scene.pictureInPictures = layout;
        scene.dskInputIDs = DskInputList{id(input), std::nullopt};
        mixer->setScenes(scenes);
        return s;
    }
    std::shared_ptr<FakeMusicPlaylist> music;
};

} // namespace

TEST_F(MixerScenes, NewScenesAreNumberedFromTheCountAndStartEmpty) {
    for (int i = 0; i < 3; ++i) mixer->addScene();
    const QUuid fourth = mixer->addScene();
    const MixerScene scene = *mixer->scene(fourth);
    EXPECT_EQ(scene.name, "Scene 4");
    EXPECT_EQ(scene.fadeDuration, 0.5);
    EXPECT_EQ(scene.keying, ChromaKeyConfig{});
    EXPECT_FALSE(scene.inputID);
    EXPECT_FALSE(scene.pictureInPictures);
    EXPECT_FALSE(scene.dskInputIDs);
    EXPECT_FALSE(scene.musicTrackID);
    // The default name is the count plus one: four scenes less one leaves three, so the next is
    // again called "Scene 4".
    mixer->deleteScene(mixer->scenes()[0].id);
    EXPECT_EQ(mixer->scene(mixer->addScene())->name, "Scene 4") << "names need not be unique";
}

TEST_F(MixerScenes, RecordTakesProgramSlotsDSKAndThePlayingTrack) {
    addPlainInputs(2);
    const QUuid s = mixer->addScene();
    mixer->setProgramInputID(id("B"));
    mixer->toggleDSK(2, id("A"));
    mixer->togglePIP(2);
    const QUuid track = QUuid::createUuid();
    music->track = track;
    music->playing = true;
    // One record announces four writes. The second record brings the count to 8, and the unknown
    // id at the end adds none.
    int writes = 0;
    QObject::connect(mixer.get(), &MixerState::scenesChanged, [&] { ++writes; });
    mixer->recordCurrentOutput(s);
    EXPECT_EQ(writes, 4);
    MixerScene scene = *mixer->scene(s);
    EXPECT_EQ(scene.inputID, id("B"));
    EXPECT_EQ(scene.pictureInPictures, mixer->pictureInPictures());
    EXPECT_EQ(scene.dskInputIDs, mixer->dskInputIDs());
    EXPECT_EQ(scene.musicTrackID, track);
    EXPECT_EQ(scene.name, "Scene 1");

    // The playlist still has its current track; the playing flag alone decides that none is
    // recorded.
    music->playing = false;
    mixer->recordCurrentOutput(s);
    EXPECT_FALSE(mixer->scene(s)->musicTrackID) << "no music playing clears the track";
    mixer->recordCurrentOutput(QUuid::createUuid());
    EXPECT_EQ(writes, 8);
}

TEST_F(MixerScenes, DeletingTheActiveSceneClearsItsLook) {
    addPlainInputs(1);
    const QUuid active = sceneOn("A", 0);
    const QUuid other = sceneOn("A", 0);
    mixer->recallScene(active);
    // The active mark is set on the scheduler's next turn. Without this the deletions below would
    // run while no scene is active.
    scheduler.runPending();
    mixer->deleteScene(other);
    EXPECT_EQ(mixer->activeSceneID(), active);
    EXPECT_TRUE(mixer->programKeying());
    mixer->deleteScene(active);
    EXPECT_FALSE(mixer->activeSceneID());
    EXPECT_FALSE(mixer->programKeying());
}

TEST_F(MixerScenes, RecallAsCutAsFadeAndWithoutAnInput) {
    // A row gives the fade time and whether the input is gone, then the console line and the two
    // durations that must follow.
    struct Case {
        const char* what;
        double fade;
        bool removeInput;
        const char* wantLine;  // "" = nothing printed; %1 the scene's name
        double wantTakeDuration;
        std::optional<double> wantPipDuration;  // absent: layout stored directly
    };
    // The style depends on whether the fade is above zero: 1.5 fades Program and the slots over
    // 1.5 seconds, while 0.0 and -1.0 both cut with a take duration of 0.0.
    const std::vector<Case> cases = {
        {"fade 0 cuts", 0.0, false, "🎬 recallScene '%1' fadeDuration=0.0 -> style=cut", 0.0, {}},
        {"a negative fade cuts", -1.0, false,
         "🎬 recallScene '%1' fadeDuration=-1.0 -> style=cut", 0.0, {}},
        {"fade 1.5 fades Program and the slots", 1.5, false,
         "🎬 recallScene '%1' fadeDuration=1.5 -> style=fade", 1.5, 1.5},
        {"a removed input does nothing", 1.5, true, "", 0.0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new mixer with the names forgotten, so that A and B stand for this round's inputs.
        makeMixer();
        byName.clear();
        addPlainInputs(2);
        mixer->setProgramInputID(id("A"));
        // The console folds a line that repeats one written less than a second before,
        // by any test of the process: a name of its own keeps this recall's line new.
        const QString name = QStringLiteral("Look %1").arg(QUuid::createUuid().toString(QUuid::Id128));
        const QUuid s = sceneOn("B", c.fade, name);
        // The scene still refers to B, which is no longer in the strip.
        if (c.removeInput) mixer->removeInput(id("B"));
        // Read after the removal, so that only changes made by the recall itself can show up.
        const auto slotsBefore = mixer->pictureInPictures();
        const auto dskBefore = mixer->dskInputIDs();

        testing::internal::CaptureStdout();
        mixer->recallScene(s);
        EXPECT_FALSE(mixer->activeSceneID()) << "marked on the next turn";
        scheduler.runPending();
        // After 0.01 seconds the active mark and the slot restore have both run, yet a 1.5 second
        // slot fade is still going and its indices can be read.
        scheduler.advance(0.01);
        const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
        // The log's own thread may write a count of an earlier test's line meanwhile: the
        // lines are read for what this recall wrote, in their order.
        const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const qsizetype recallLine = c.removeInput ? -1 : lines.indexOf(QString::fromUtf8(c.wantLine).arg(name));
        qsizetype pipLine = -1;
        // The search starts behind the recall line, so a restore line printed before the take
        // would not count.
        for (qsizetype i = recallLine + 1; i < lines.size() && pipLine < 0; ++i)
            if (lines[i].startsWith(QStringLiteral("🎬 PIP restore firing, duration="))) pipLine = i;

        if (c.removeInput) {
            // The name is unique to this round, so its absence proves that the recall printed
            // nothing, whatever other text was captured.
            EXPECT_FALSE(out.contains(name)) << out.toStdString();
            EXPECT_EQ(mixer->programInputID(), id("A"));
            EXPECT_FALSE(mixer->activeSceneID());
            EXPECT_EQ(mixer->pictureInPictures(), slotsBefore);
            EXPECT_EQ(mixer->dskInputIDs(), dskBefore);
            continue;
        }
        EXPECT_NE(recallLine, -1) << out.toStdString();
        EXPECT_NE(pipLine, -1) << "the slots are restored after the take\n" << out.toStdString();
        EXPECT_EQ(mixer->programInputID(), id("B"));
        EXPECT_EQ(mixer->lastTransitionDuration(), c.wantTakeDuration);
        EXPECT_EQ(mixer->activeSceneID(), s);
        ASSERT_TRUE(mixer->programKeying());
        EXPECT_EQ(mixer->dskInputIDs(), (DskInputList{id("B"), std::nullopt}));
        EXPECT_TRUE(mixer->pictureInPictures()[2].isEnabled);
        if (c.wantPipDuration) {
            EXPECT_EQ(mixer->pipTransitionDuration(), *c.wantPipDuration);
            // Only slot 3 differs between the live layout and the scene, so its index stands
            // alone.
            EXPECT_EQ(mixer->pipTransitioningIndices(), SlotIndexSet{2});
        } else {
            EXPECT_FALSE(mixer->pipTransitionStartTime());
        }
    }
}

TEST_F(MixerScenes, RecallStartsItsTrackAndLeavesWhatItDidNotRecord) {
    addPlainInputs(2);
    mixer->toggleDSK(1, id("A"));
    mixer->togglePIP(5);
    // Gets an input, a cut and a track below, but no layout, no DSK list and no key.
    const QUuid bare = mixer->addScene();
    auto scenes = mixer->scenes();
    scenes[0].inputID = id("B");
    scenes[0].fadeDuration = 0;
    const QUuid track = QUuid::createUuid();
    scenes[0].musicTrackID = track;
    mixer->setScenes(scenes);
    // Slot 5 is on in this copy and has to be on still after the recall.
    const auto layout = mixer->pictureInPictures();
    testing::internal::CaptureStdout();
    mixer->recallScene(bare);
    scheduler.advance(0.1);
    // The text is not needed, but the capture has to end: GoogleTest allows one stdout capture at
    // a time.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(music->played, std::vector<QUuid>{track});
    EXPECT_EQ(mixer->pictureInPictures(), layout);
    EXPECT_EQ(mixer->dskInputIDs()[0], id("A"));
    EXPECT_FALSE(mixer->programKeying()) << "a scene with its key off sets none";
    EXPECT_EQ(mixer->activeSceneID(), bare);
}

TEST_F(MixerScenes, DelayedStepsDoNothingOnceTheMixerIsGone) {
    addPlainInputs(2);
    const QUuid s = sceneOn("B", 1.0);
    testing::internal::CaptureStdout();
    mixer->recallScene(s);
    // The take has been made and its later steps are still queued. The scheduler outlives the
    // mixer, so they come due with no mixer left, and the missing restore line shows that they did
    // nothing.
    mixer.reset();
    scheduler.advance(1.0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("PIP restore"), std::string::npos);
}
