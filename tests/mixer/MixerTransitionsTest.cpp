#include "mixer/MixerFakes.h"

#include <cmath>

using namespace kalmo;
using namespace kalmo::test;

namespace {

using MixerTransitions = MixerFixture;

enum class Action { cut, fade, take };

struct TakeCase {
    const char* what;
    const char* preview;  // "" = none
    const char* program;
    bool pipMix;
    std::optional<qint64> armed;
    Action action;
    qint64 number;  // for take
    const char* wantProgram;
    const char* wantPreview;
    double wantDuration;
    const char* wantOutgoing;
    bool wantStart;
    QStringList wantRouter;
};

} // namespace

TEST_F(MixerTransitions, CutFadeAndTakeByNumber) {
    const std::vector<TakeCase> cases = {
        {"cut swaps the buses", "B", "A", false, {}, Action::cut, 0, "B", "A", 0, "-", false,
         {"remove A", "ensure B"}},
        {"cut from an empty Program", "B", "", false, {}, Action::cut, 0, "B", "-", 0, "-", false,
         {"ensure B"}},
        {"cut without Preview does nothing", "", "A", false, {}, Action::cut, 0, "A", "-", 0, "-",
         false, {}},
        {"fade swaps and starts the clock", "B", "A", false, {}, Action::fade, 0, "B", "A", 2.0,
         "A", true, {"fade A 2", "ensure B"}},
        {"fade without Preview does nothing", "", "A", false, {}, Action::fade, 0, "A", "-", 0,
         "-", false, {}},
        {"cut with PIP Mix on and nothing armed", "B", "A", true, {}, Action::cut, 0, "A", "B", 0,
         "-", false, {}},
        {"fade with PIP Mix on leaves Program", "B", "A", true, 3, Action::fade, 0, "A", "B", 0,
         "-", false, {}},
        {"take by number cuts past Preview", "B", "A", false, {}, Action::take, 3, "C", "A", 0,
         "-", false, {"remove A", "ensure C"}},
        {"take 0 does nothing", "B", "A", false, {}, Action::take, 0, "A", "B", 0, "-", false, {}},
        {"take beyond the strip does nothing", "B", "A", false, {}, Action::take, 10, "A", "B", 0,
         "-", false, {}},
        {"take with PIP Mix on arms", "B", "A", true, {}, Action::take, 3, "A", "B", 0, "-", false,
         {}},
        {"take 9 with PIP Mix on goes to Program", "B", "A", true, {}, Action::take, 9, "I", "A",
         0, "-", false, {"remove A", "ensure I"}},
        {"retake of the Program input keeps its audio", "A", "A", false, {}, Action::cut, 0, "A",
         "A", 0, "-", false, {"ensure A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        makeMixer();
        byName.clear();
        addPlainInputs(9);
        mixer->setPreviewInputID(*c.preview ? optId(c.preview) : std::nullopt);
        mixer->setProgramInputID(*c.program ? optId(c.program) : std::nullopt);
        mixer->setPipMixEnabled(c.pipMix);
        mixer->setPipMixArmedIndex(c.armed);
        scheduler.advance(1.0);
        const double now = scheduler.now();
        router->calls.clear();
        switch (c.action) {
        case Action::cut: mixer->cut(); break;
        case Action::fade: mixer->fade(); break;
        case Action::take: mixer->takeInput(c.number); break;
        }
        EXPECT_EQ(label(mixer->programInputID()), c.wantProgram);
        EXPECT_EQ(label(mixer->previewInputID()), c.wantPreview);
        EXPECT_EQ(mixer->lastTransitionDuration(), c.wantDuration);
        EXPECT_EQ(label(mixer->transitionOutgoingInputID()), c.wantOutgoing);
        EXPECT_EQ(mixer->transitionStartTime(), c.wantStart ? OptionalTime(now) : std::nullopt);
        EXPECT_EQ(router->calls, c.wantRouter);
        if (c.wantStart) {
            EXPECT_EQ(compositor->progress, 0.0);
            EXPECT_EQ(compositor->duration, c.wantDuration);
        } else {
            EXPECT_EQ(compositor->progress, 1.0);
        }
    }
}

TEST_F(MixerTransitions, TakeByNumberHidesThePIPSlots) {
    addPlainInputs(3);
    mixer->togglePIP(1);
    mixer->takeInput(2);
    EXPECT_FALSE(mixer->pictureInPictures()[0].isEnabled);
    EXPECT_EQ(mixer->pipTransitionDuration(), 2.0) << "hidden with the show's fade";
}

TEST_F(MixerTransitions, SelectPreviewByNumberMayDoubleTheProgramInput) {
    addPlainInputs(3);
    mixer->setProgramInputID(id("B"));
    mixer->selectPreview(2);
    EXPECT_EQ(mixer->previewInputID(), id("B"));
    EXPECT_EQ(mixer->programInputID(), id("B"));
    mixer->selectPreview(4);
    mixer->selectPreview(0);
    EXPECT_EQ(mixer->previewInputID(), id("B"));
}

TEST_F(MixerTransitions, FadeProgressIsComputedFromItsStart) {
    addPlainInputs(2);
    mixer->setProgramInputID(id("A"));
    mixer->setPreviewInputID(id("B"));
    mixer->fade();
    EXPECT_EQ(mixer->transitionProgress(), 0.0);
    scheduler.advance(0.5);
    EXPECT_DOUBLE_EQ(mixer->transitionProgress(), 0.25);
    scheduler.advance(1.5);
    EXPECT_EQ(mixer->transitionProgress(), 1.0);
    EXPECT_EQ(mixer->transitionOutgoingInputID(), id("A")) << "kept after the fade ends";

    mixer->fade(id("A"), 0.0);  // a fade of no length is over at once
    EXPECT_EQ(mixer->transitionProgress(), 1.0);
    EXPECT_EQ(mixer->transitionOutgoingInputID(), id("B"));
    EXPECT_TRUE(mixer->transitionStartTime());
}

TEST_F(MixerTransitions, AudioFollowsTheTakeOfNetworkInputs) {
    const AudioDeviceInfo device{"7", "Desk", "uid-7"};
    makeMixer(device);
    auto a = addNetwork("A");
    auto b = addNetwork("B");
    mixer->setProgramInputID(id("A"));
    mixer->setPreviewInputID(id("B"));
    mixer->cut();
    EXPECT_EQ(a->fades, std::vector<double>{0.3}) << "a cut fades the outgoing sound quickly";
    EXPECT_EQ(b->volume, 1.0f);
    EXPECT_EQ(b->devices.back(), device);

    b->setMuted(true);
    mixer->fade();  // to A; B goes out over the fade
    EXPECT_EQ(b->fades, std::vector<double>{2.0});
    EXPECT_EQ(a->volume, 1.0f);

    mixer->fade();  // back to the muted B
    EXPECT_EQ(b->volume, 0.0f);
    EXPECT_EQ(router->gainNodes.at(id("B")), 0.0f) << "a muted input's gain node is silent";
}

TEST_F(MixerTransitions, RetakingTheProgramInputDoesNotFadeItsOwnAudio) {
    auto a = addNetwork("A");
    mixer->setProgramInputID(id("A"));
    mixer->setPreviewInputID(id("A"));
    mixer->fade();
    mixer->cut();
    EXPECT_TRUE(a->fades.empty());
    EXPECT_EQ(a->volume, 1.0f);
    EXPECT_FALSE(router->calls.contains("remove A"));
    EXPECT_FALSE(router->calls.filter("fade A").size());
}

TEST_F(MixerTransitions, ProgramHandOverRunsOnlyForARealChange) {
    auto a = addNetwork("A");
    a->setMuted(true);
    mixer->setProgramInputID(id("A"));
    EXPECT_EQ(a->volumes, std::vector<float>{0.0f});
    mixer->setProgramInputID(id("A"));
    EXPECT_EQ(a->volumes.size(), 1u);
}

TEST_F(MixerTransitions, TBarSnapsSwapsHandsAudioOverAndCommits) {
    auto a = addNetwork("A");
    auto b = addNetwork("B");
    mixer->setProgramInputID(id("A"));
    mixer->setPreviewInputID(id("B"));
    a->volumes.clear();

    for (double p : {0.02, 0.03, std::nan("")}) mixer->setManualTransitionProgress(p);
    EXPECT_FALSE(mixer->manualTransitionProgress()) << "nothing starts below the snap";
    EXPECT_EQ(mixer->programInputID(), id("A"));

    mixer->setManualTransitionProgress(0.04);
    EXPECT_EQ(mixer->manualTransitionProgress(), 0.04);
    EXPECT_EQ(mixer->programInputID(), id("B"));
    EXPECT_EQ(mixer->previewInputID(), id("A"));
    EXPECT_EQ(mixer->transitionProgress(), 0.04);
    EXPECT_EQ(b->volume, 0.0f) << "Program's sound stays the outgoing input's until half way";

    mixer->setManualTransitionProgress(0.6);
    EXPECT_EQ(a->volume, 0.0f);
    EXPECT_EQ(b->volume, 1.0f);
    EXPECT_TRUE(mixer->manualScrubAudioIsOnIncoming());
    mixer->setManualTransitionProgress(0.4);
    EXPECT_EQ(a->volume, 1.0f);
    EXPECT_EQ(b->volume, 0.0f);

    mixer->setManualTransitionProgress(0.975);
    EXPECT_FALSE(mixer->manualTransitionProgress());
    EXPECT_FALSE(mixer->transitionOutgoingInputID());
    EXPECT_EQ(mixer->programInputID(), id("B"));
    EXPECT_EQ(mixer->manualScrubOutgoingAudio(), nullptr);
    EXPECT_EQ(mixer->transitionProgress(), 1.0);
}

TEST_F(MixerTransitions, TBarBackToTheBottomAbortsAndRestores) {
    auto a = addNetwork("A");
    auto b = addNetwork("B");
    mixer->setProgramInputID(id("A"));
    mixer->setPreviewInputID(id("B"));
    mixer->setPreviewInputID(id("B"));
    mixer->fade();  // to B, so a fade duration is on record
    mixer->setManualTransitionProgress(0.5);  // back toward A
    EXPECT_EQ(mixer->programInputID(), id("A"));
    mixer->setManualTransitionProgress(0.03);
    EXPECT_EQ(mixer->programInputID(), id("B"));
    EXPECT_EQ(mixer->previewInputID(), id("A"));
    EXPECT_EQ(mixer->lastTransitionDuration(), 0.0);
    EXPECT_EQ(b->volume, 1.0f) << "the outgoing side of the aborted move plays again";
    EXPECT_EQ(a->volume, 0.0f);
    EXPECT_FALSE(mixer->manualTransitionProgress());
}

TEST_F(MixerTransitions, TBarNeedsAPreviewOtherThanProgram) {
    addPlainInputs(2);
    mixer->setManualTransitionProgress(0.5);
    EXPECT_FALSE(mixer->manualTransitionProgress());
    mixer->setProgramInputID(id("A"));
    mixer->setPreviewInputID(id("A"));
    mixer->setManualTransitionProgress(0.5);
    EXPECT_FALSE(mixer->manualTransitionProgress());
    EXPECT_EQ(mixer->programInputID(), id("A"));
}

TEST_F(MixerTransitions, TakesClearTheSceneLook) {
    addPlainInputs(2);
    const QUuid scene = mixer->addScene();
    mixer->recordCurrentOutput(scene);
    auto scenes = mixer->scenes();
    scenes[0].inputID = id("A");
    scenes[0].fadeDuration = 0;
    scenes[0].keying.isEnabled = true;
    mixer->setScenes(scenes);
    mixer->recallScene(scene);
    scheduler.runPending();
    ASSERT_TRUE(mixer->programKeying());
    mixer->setPreviewInputID(id("B"));
    mixer->cut();
    EXPECT_FALSE(mixer->programKeying());
    EXPECT_FALSE(mixer->activeSceneID());
}
