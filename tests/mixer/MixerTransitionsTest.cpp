#include "mixer/MixerFakes.h"
#include "mixer/ProgramAudioMembership.h"

#include <cmath>
#include <numeric>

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

// A T-bar driven by a fader takes once per move: after a move ends at the top the values
// it sends there, or on its way back down, take nothing back; only once it has been at
// the bottom does the next move up take again. The trace lists Program (and the input
// Program's sound is) each time it changed, after every value the fader sent.
TEST_F(MixerTransitions, TheTBarTakesOncePerMoveWhateverTheFaderSends) {
    const auto sweep = [](double from, double to, double step) {
        std::vector<double> values;
        const int n = static_cast<int>(std::lround(std::abs(to - from) / step));
        for (int i = 0; i <= n; ++i) values.push_back(from + (to > from ? step : -step) * i);
        return values;
    };
    const auto midi = [](std::vector<int> controller) {
        std::vector<double> values;
        for (const int v : controller) values.push_back(v / 127.0);
        return values;
    };
    std::vector<int> allMidi(128);
    std::iota(allMidi.begin(), allMidi.end(), 0);
    const auto join = [](std::initializer_list<std::vector<double>> parts) {
        std::vector<double> values;
        for (const auto& p : parts) values.insert(values.end(), p.begin(), p.end());
        return values;
    };
    struct Case {
        const char* what;
        std::vector<double> values;
        QStringList wantProgram, wantSound;  // each change, in order
    };
    const std::vector<Case> cases = {
        {"a sweep from 0 to 1 in steps of 0.02", sweep(0, 1, 0.02), {"A", "B"}, {"A", "B"}},
        {"1.0 sent three times", {1.0, 1.0, 1.0}, {"A", "B"}, {"A", "B"}},
        {"a MIDI fader from 0 to 127", midi(allMidi), {"A", "B"}, {"A", "B"}},
        {"a MIDI fader's top sent as 124, 127, 125, 127", midi({124, 127, 125, 127}), {"A", "B"}, {"A", "B"}},
        {"up, down to 0 and up again", join({sweep(0, 1, 0.02), sweep(1, 0, 0.02), sweep(0, 1, 0.02)}),
         {"A", "B", "A"}, {"A", "B", "A"}},
        {"0.5, 1.0, 1.0", {0.5, 1.0, 1.0}, {"A", "B"}, {"A", "B"}},
        {"a move aborted at the bottom, then a new one", {0.4, 0.0, 0.5, 1.0, 1.0}, {"A", "B", "A", "B"},
         {"A", "B"}},
        {"up, then down only to 0.05 and up", join({sweep(0, 1, 0.05), sweep(1, 0.05, 0.05), sweep(0.05, 1, 0.05)}),
         {"A", "B"}, {"A", "B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeMixer();
        byName.clear();
        auto a = addNetwork("A");
        auto b = addNetwork("B");
        mixer->setProgramInputID(id("A"));
        mixer->setPreviewInputID(id("B"));
        QStringList program{"A"}, sound{"A"};
        for (const double v : c.values) {
            mixer->setManualTransitionProgress(v);
            const QString p = label(mixer->programInputID());
            const QString s = label(ProgramAudioMembership::programSoundInputID(*mixer));
            if (program.back() != p) program << p;
            if (sound.back() != s) sound << s;
        }
        EXPECT_EQ(program, c.wantProgram);
        EXPECT_EQ(sound, c.wantSound);
        EXPECT_FALSE(mixer->manualTransitionProgress()) << "no move is left open";
        const QString onAir = c.wantProgram.back();
        EXPECT_EQ(label(mixer->previewInputID()), onAir == "A" ? "B" : "A");
        EXPECT_EQ(ProgramAudioMembership::contributors(*mixer), std::vector<QUuid>{id(onAir)});
        // The speakers: the Program input at full, the other silent.
        EXPECT_EQ((onAir == "A" ? a : b)->volume, 1.0f);
        EXPECT_EQ((onAir == "A" ? b : a)->volume, 0.0f);
    }
}

// A take in the middle of a move ends the move: the T-bar then waits for the bottom, and
// nothing it does on its way there touches Program, Preview or their sound.
TEST_F(MixerTransitions, AfterATakeInTheMiddleOfAMoveTheTBarWaitsForTheBottom) {
    addNetwork("A");
    auto b = addNetwork("B");
    auto c = addNetwork("C");
    mixer->setProgramInputID(id("A"));
    mixer->setPreviewInputID(id("B"));
    mixer->setManualTransitionProgress(0.3);
    mixer->takeInput(3);
    EXPECT_FALSE(mixer->manualTransitionProgress());
    EXPECT_EQ(mixer->transitionProgress(), 1.0);
    for (const double v : {0.4, 0.7, 1.0, 1.0, 0.5, 0.04}) {
        mixer->setManualTransitionProgress(v);
        EXPECT_EQ(label(mixer->programInputID()), "C") << v;
        EXPECT_EQ(label(mixer->previewInputID()), "B") << v;
        EXPECT_FALSE(mixer->manualTransitionProgress()) << v;
    }
    mixer->setManualTransitionProgress(0.0);
    mixer->setManualTransitionProgress(0.5);  // a new move, from C to B
    EXPECT_EQ(label(mixer->programInputID()), "B");
    EXPECT_EQ(label(mixer->transitionOutgoingInputID()), "C");
    EXPECT_EQ(mixer->transitionProgress(), 0.5);
    EXPECT_EQ(b->volume, 1.0f);
    EXPECT_EQ(c->volume, 0.0f);
}
