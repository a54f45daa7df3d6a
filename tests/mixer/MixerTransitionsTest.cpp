/*
 * Drives a mixer through cuts, fades, takes by number, T-bar values and scene recalls, and checks
 * which input ends up on Program and Preview, how far the transition is and which sound plays. The
 * mixer, the scheduler that serves as its clock, the router and the compositor are shared members
 * of the fixture. Time moves when a test advances the scheduler, so progress can be compared with
 * worked numbers. Takes by number count the inputs from 1 in the order they were added. The table
 * tests build a new mixer for each row, so no row inherits a transition from the one before.
 */
#include "mixer/MixerFakes.h"
#include "mixer/ProgramAudioMembership.h"

#include <cmath>
#include <numeric>

using namespace kalmo;
using namespace kalmo::test;

namespace {

using MixerTransitions = MixerFixture;

enum class Action { cut, fade, take };

// One row: the state before the action, the action, and what it should leave behind. Names going
// in use "" for an empty bus, while the wanted names use "-", the text label() gives for no input.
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

// The parts one after the other.
template <typename T>
std::vector<T> join(std::initializer_list<std::vector<T>> parts) {
    std::vector<T> values;
    for (const auto& p : parts) values.insert(values.end(), p.begin(), p.end());
    return values;
}

} // namespace

TEST_F(MixerTransitions, CutFadeAndTakeByNumber) {
    // PIP Mix decides what the same action does: with it on, cut and fade leave Program alone, and
    // a take of 3 stays off Program while a take of 9 still cuts to I. An input put on Program
    // sends the old one to Preview, so taking 3 with A on Program and B in Preview gives C and A,
    // and B is on neither bus.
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
        {"a take of the Program input changes nothing", "A", "A", false, {}, Action::cut, 0, "A",
         "A", 0, "-", false, {}},
        {"a take by number of the Program input changes nothing", "B", "A", false, {}, Action::take, 1,
         "A", "B", 0, "-", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        makeMixer();
        byName.clear();
        addPlainInputs(9);
        // *c.preview is the first character of the text; for "" that is the terminating zero, so
        // the bus is set to nullopt.
        mixer->setPreviewInputID(*c.preview ? optId(c.preview) : std::nullopt);
        mixer->setProgramInputID(*c.program ? optId(c.program) : std::nullopt);
        mixer->setPipMixEnabled(c.pipMix);
        mixer->setPipMixArmedIndex(c.armed);
        // Moves the clock on after the set-up, so a start time stamped earlier could not pass for
        // one stamped by the action.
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
            // With no fade running the compositor stands at the end of a transition, 1.0 and not
            // 0, after a cut as well as after an ignored action.
            EXPECT_EQ(compositor->progress, 1.0);
        }
    }
}

TEST_F(MixerTransitions, TakeByNumberHidesThePIPSlots) {
    addPlainInputs(3);
    // togglePIP counts slots from 1 while pictureInPictures() is indexed from 0, so both mean the
    // same slot here.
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
    // Half a second of a 2 second fade is 0.5 / 2.0 = 0.25; the next 1.5 seconds bring it to 1.0.
    scheduler.advance(0.5);
    EXPECT_DOUBLE_EQ(mixer->transitionProgress(), 0.25);
    scheduler.advance(1.5);
    EXPECT_EQ(mixer->transitionProgress(), 1.0);
    EXPECT_EQ(mixer->transitionOutgoingInputID(), id("A")) << "kept after the fade ends";

    // B is on Program after the first fade, so it is the outgoing input here. The start time is
    // still recorded, so having one does not mean that a fade is running.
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

    // B is muted while on Program: it still goes out over the 2 second fade, and when it returns
    // its volume is set to 0 and not to full.
    b->setMuted(true);
    mixer->fade();  // to A; B goes out over the fade
    EXPECT_EQ(b->fades, std::vector<double>{2.0});
    EXPECT_EQ(a->volume, 1.0f);

    mixer->fade();  // back to the muted B
    EXPECT_EQ(b->volume, 0.0f);
    EXPECT_EQ(router->gainNodes.at(id("B")), 0.0f) << "a muted input's gain node is silent";
}

// Program and Preview hold the same input, so the outgoing and incoming sides are one sound.
// Fading or removing the outgoing side, as an ordinary take does, would silence what is still on
// air.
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
    // Muted first, so the hand-over shows as a single volume of 0. The second call names the input
    // already on Program, and the list must not grow.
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

    // Even 0.06 is too low to start a move. NaN compares false with every number, so it must not
    // start one either.
    for (double p : {0.02, 0.03, 0.04, 0.06, std::nan("")}) mixer->setManualTransitionProgress(p);
    EXPECT_FALSE(mixer->manualTransitionProgress()) << "nothing starts in the bottom band";
    EXPECT_EQ(mixer->programInputID(), id("A"));

    // Starting the move swaps the buses straight away, although the picture is just 7 % across;
    // from here Program names the incoming input.
    mixer->setManualTransitionProgress(0.07);
    EXPECT_EQ(mixer->manualTransitionProgress(), 0.07);
    EXPECT_EQ(mixer->programInputID(), id("B"));
    EXPECT_EQ(mixer->previewInputID(), id("A"));
    EXPECT_EQ(mixer->transitionProgress(), 0.07);
    // Too low to start a move, but not low enough to end an open one: the gap between the two
    // limits keeps small movements from flipping the buses.
    mixer->setManualTransitionProgress(0.05);
    EXPECT_EQ(mixer->manualTransitionProgress(), 0.05) << "a move runs on down to its floor";
    EXPECT_EQ(b->volume, 0.0f) << "Program's sound stays the outgoing input's until half way";

    // The sound has two limits as well. It goes to B from 0.5 up and returns to A below 0.45, so
    // 0.46 keeps B, 0.44 gives A and 0.49 keeps A; a bar resting near the middle does not switch
    // it back and forth.
    mixer->setManualTransitionProgress(0.6);
    EXPECT_EQ(a->volume, 0.0f);
    EXPECT_EQ(b->volume, 1.0f);
    EXPECT_TRUE(mixer->manualScrubAudioIsOnIncoming());
    mixer->setManualTransitionProgress(0.46);
    EXPECT_EQ(b->volume, 1.0f) << "the sound goes back only below 0.45";
    mixer->setManualTransitionProgress(0.44);
    EXPECT_EQ(a->volume, 1.0f);
    EXPECT_EQ(b->volume, 0.0f);
    mixer->setManualTransitionProgress(0.49);
    EXPECT_EQ(a->volume, 1.0f) << "and over again only at half way";

    // Close enough to the top to end the move: the buses stay swapped, the outgoing input is let
    // go, and progress reads 1.0, not 0.975.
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
    // The clock has not moved, so this move begins while the timed fade is at its start and takes
    // over from it, with B as the outgoing input. At 0.5 the sound has already gone to A, so the
    // abort has to bring back both buses and sound.
    mixer->setManualTransitionProgress(0.5);  // back toward A
    EXPECT_EQ(mixer->programInputID(), id("A"));
    // Low enough to undo the move. The recorded duration drops to 0 and does not go back to the
    // earlier fade's 2 seconds.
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
    // Both buses are empty here and hold the same input below. Either way there are no two
    // pictures to move between, so even 0.5 opens nothing.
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
    // Without a fade length the recall is a cut, so the look is there without advancing the clock.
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
    // Values from one end to the other, both included. Rounding the step count keeps the last
    // value when the division is inexact, and each value is worked out from the start, so errors
    // do not add up: 0 to 1 by 0.02 gives 51 values.
    const auto sweep = [](double from, double to, double step) {
        std::vector<double> values;
        const int n = static_cast<int>(std::lround(std::abs(to - from) / step));
        for (int i = 0; i <= n; ++i) values.push_back(from + (to > from ? step : -step) * i);
        return values;
    };
    // Scales controller values onto the T-bar: 127 is 1.0, 124 is about 0.976 and already ends a
    // move, 7 is about 0.055 and does not start one, 4 is about 0.031 and counts as the bottom.
    const auto midi = [](std::vector<int> controller) {
        std::vector<double> values;
        for (const int v : controller) values.push_back(v / 127.0);
        return values;
    };
    std::vector<int> allMidi(128);
    std::iota(allMidi.begin(), allMidi.end(), 0);
    // Controller values from `from` to `to` one step at a time, and two values in turn.
    const auto range = [](int from, int to) {
        std::vector<int> values;
        for (int v = from; v != to; v += to > from ? 1 : -1) values.push_back(v);
        values.push_back(to);
        return values;
    };
    const auto jitter = [](int low, int high, int times) {
        std::vector<int> values;
        for (int i = 0; i < times; ++i) values.push_back(i % 2 ? high : low);
        return values;
    };
    struct Case {
        const char* what;
        std::vector<double> values;
        // Both lists begin with the input that is on at the start, so a lone "A" means nothing was
        // taken.
        QStringList wantProgram, wantSound;  // each change, in order
    };
    // Take 0.4, 0.0, 0.5, 1.0, 1.0: the picture goes to B, the abort restores A, 0.5 opens a new
    // move to B, the first 1.0 ends it and the second does nothing. The sound changes once,
    // because 0.4 lies below half way. Going back to 0.05 readies the T-bar for another take,
    // whereas 0.1 does not, so the last sweep of that row leaves B on Program.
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
         {"A", "B", "A"}, {"A", "B", "A"}},
        {"up, then down only to 0.1 and up", join({sweep(0, 1, 0.05), sweep(1, 0.1, 0.05), sweep(0.1, 1, 0.05)}),
         {"A", "B"}, {"A", "B"}},
        {"a MIDI fader resting at its bottom, jittering between 3 and 4", midi(jitter(3, 4, 40)), {"A"}, {"A"}},
        {"a MIDI fader jittering between 6 and 7", midi(jitter(6, 7, 40)), {"A"}, {"A"}},
        {"a MIDI fader whose bottom reads 4, pushed up twice", midi(join({range(4, 127), range(127, 4), range(4, 127)})),
         {"A", "B", "A"}, {"A", "B", "A"}},
        {"pushed up from a bottom jittering at 3 and 4", midi(join({jitter(3, 4, 20), range(4, 127), jitter(126, 127, 20)})),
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
        // B starts silent, so the closing check of the volumes also holds for the rows in which
        // the T-bar takes nothing.
        b->setVolume(0.0f);
        QStringList program{"A"}, sound{"A"};
        int previewChanges = 0;
        QObject::connect(mixer.get(), &MixerState::previewInputIDChanged, mixer.get(), [&] { ++previewChanges; });
        for (const double v : c.values) {
            mixer->setManualTransitionProgress(v);
            const QString p = label(mixer->programInputID());
            const QString s = label(ProgramAudioMembership::programSoundInputID(*mixer));
            if (program.back() != p) program << p;
            if (sound.back() != s) sound << s;
        }
        // The list includes the starting input, hence one entry more than there were changes.
        EXPECT_EQ(previewChanges, program.size() - 1) << "Preview changes with Program, and only then";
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
    auto a = addNetwork("A");
    addNetwork("B");
    auto c = addNetwork("C");
    mixer->setProgramInputID(id("A"));
    mixer->setPreviewInputID(id("B"));
    // At 0.3 the buses have swapped but the sound is still A's, which is why A, and not B, goes to
    // Preview when C is taken.
    mixer->setManualTransitionProgress(0.3);
    mixer->takeInput(3);
    EXPECT_FALSE(mixer->manualTransitionProgress());
    EXPECT_EQ(mixer->transitionProgress(), 1.0);
    // The last value, 0.07, could start a move once the T-bar has been at the bottom, but it is
    // not low enough to count as the bottom itself.
    for (const double v : {0.4, 0.7, 1.0, 1.0, 0.5, 0.07}) {
        mixer->setManualTransitionProgress(v);
        EXPECT_EQ(label(mixer->programInputID()), "C") << v;
        EXPECT_EQ(label(mixer->previewInputID()), "A") << v << ": the input the picture left from";
        EXPECT_FALSE(mixer->manualTransitionProgress()) << v;
    }
    mixer->setManualTransitionProgress(0.0);
    mixer->setManualTransitionProgress(0.5);  // a new move, from C to A
    EXPECT_EQ(label(mixer->programInputID()), "A");
    EXPECT_EQ(label(mixer->transitionOutgoingInputID()), "C");
    EXPECT_EQ(mixer->transitionProgress(), 0.5);
    EXPECT_EQ(a->volume, 1.0f);
    EXPECT_EQ(c->volume, 0.0f);
}

// A take of the input Program already has, at rest or while a fade brings it in, leaves
// Program, Preview, the transition and every sound as they are. In the middle of a T-bar
// move a take ends the move, and Preview gets the input the picture leaves from: the
// other of the move's two inputs, or for a third input the one Program's sound had. After
// each, one more push of the T-bar from the bottom takes once.
TEST_F(MixerTransitions, ATakeOfWhatProgramHasChangesNothingAndAMidMoveTakeLeavesPreviewTheInputLeft) {
    struct Case {
        const char* what;
        std::optional<double> tbar;  // a move stands there when the take comes
        // Run later, once the row's mixer, inputs and scene exist, so an id looked up inside it
        // belongs to this row's inputs.
        std::function<void(MixerState&, QUuid scene)> take;
        QString wantProgram, wantPreview;
        double wantProgressAfterTake;  // of the picture, right after the take
        bool soundUntouched;           // no volume set and no fade started anywhere
    };
    const auto byNumber = [](qint64 n) { return [n](MixerState& m, QUuid) { m.takeInput(n); }; };
    // What a third input leaves in Preview depends on half way: at 0.3 the sound is still A's, so
    // A goes there; at 0.7 it has gone to B, so B does. A fade to C starts at 0.0, while a fade to
    // B, already coming in, runs on from 0.3 instead of jumping back.
    const std::vector<Case> cases = {
        {"a take by number of Program's input, at rest", {}, byNumber(1), "A", "B", 1.0, true},
        {"the same pressed and released (twice)", {},
         [](MixerState& m, QUuid) { m.takeInput(1), m.takeInput(1); }, "A", "B", 1.0, true},
        {"a cut of a Preview that is Program's input", {},
         [this](MixerState& m, QUuid) { m.setPreviewInputID(id("A")), m.cut(); }, "A", "A", 1.0, true},
        {"a scene of Program's input, by cut", {},
         [](MixerState& m, QUuid scene) { m.recallScene(scene); }, "A", "B", 1.0, true},
        {"a take by number of the incoming input at 0.3", 0.3, byNumber(2), "B", "A", 1.0, false},
        {"a take by number of the incoming input at 0.7", 0.7, byNumber(2), "B", "A", 1.0, false},
        {"a take by number of the outgoing input at 0.3", 0.3, byNumber(1), "A", "B", 1.0, false},
        {"a take by number of a third input at 0.3", 0.3, byNumber(3), "C", "A", 1.0, false},
        {"a take by number of a third input at 0.7", 0.7, byNumber(3), "C", "B", 1.0, false},
        {"a fade to a third input at 0.3", 0.3, [this](MixerState& m, QUuid) { m.fade(id("C"), 1.0); }, "C", "A",
         0.0, false},
        {"a fade to the incoming input at 0.3", 0.3, [this](MixerState& m, QUuid) { m.fade(id("B"), 1.0); }, "B",
         "A", 0.3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeMixer();
        byName.clear();
        std::map<QString, std::shared_ptr<FakeLiveInput>> sources;
        for (const char* name : {"A", "B", "C"}) sources[name] = addNetwork(name);
        const QUuid scene = mixer->addScene();
        auto scenes = mixer->scenes();
        scenes[0].inputID = id("A");
        scenes[0].fadeDuration = 0;
        scenes[0].keying.isEnabled = true;
        mixer->setScenes(scenes);
        mixer->setProgramInputID(id("A"));
        mixer->setPreviewInputID(id("B"));
        mixer->togglePIP(1);
        scheduler.advance(5.0);
        if (c.tbar) mixer->setManualTransitionProgress(*c.tbar);
        // Cleared after the T-bar was placed, because opening the move may itself set volumes;
        // what is recorded from here on comes from the take.
        for (auto& [name, source] : sources) source->volumes.clear(), source->fades.clear();
        router->calls.clear();
        const bool pipOn = mixer->pictureInPictures()[0].isEnabled;

        c.take(*mixer, scene);
        scheduler.runPending();
        EXPECT_EQ(label(mixer->programInputID()), c.wantProgram);
        EXPECT_EQ(label(mixer->previewInputID()), c.wantPreview);
        EXPECT_FALSE(mixer->manualTransitionProgress());
        EXPECT_NEAR(mixer->transitionProgress(), c.wantProgressAfterTake, 1e-9);
        EXPECT_EQ(ProgramAudioMembership::programSoundInputID(*mixer), optId(c.wantProgram));
        if (c.soundUntouched) {
            EXPECT_EQ(router->calls, QStringList{});
            for (auto& [name, source] : sources) {
                EXPECT_TRUE(source->volumes.empty()) << name.toStdString();
                EXPECT_TRUE(source->fades.empty()) << name.toStdString();
            }
            EXPECT_EQ(mixer->pictureInPictures()[0].isEnabled, pipOn) << "the slots stay";
        } else {
            EXPECT_EQ(sources[c.wantProgram]->volume, 1.0f);
        }
        scheduler.advance(5.0);

        // The T-bar back to its bottom and pushed up once: one take, of Preview.
        const QString program = label(mixer->programInputID());
        const QString preview = label(mixer->previewInputID());
        QStringList programs{program};
        // Starts about where the T-bar stood: 0.7 * 127 is 88.9, rounded to 89. Without an earlier
        // move it sends a single 0. A take on the way down would still be noticed, by the first
        // comparison on the way up.
        for (long v = std::lround(c.tbar.value_or(0.0) * 127); v >= 0; --v) mixer->setManualTransitionProgress(v / 127.0);
        for (int v = 0; v <= 127; ++v) {
            mixer->setManualTransitionProgress(v / 127.0);
            if (programs.back() != label(mixer->programInputID())) programs << label(mixer->programInputID());
        }
        QStringList want{program};
        // Where both buses hold the same input the push cannot start a move, so the list stays at
        // one entry.
        if (preview != program) want << preview;
        EXPECT_EQ(programs, want) << "one take";
    }
}

// A scene recalled again while its own fade runs lets the fade run on; one recalled while
// its input is on Program still brings its look.
TEST_F(MixerTransitions, AScenesRecallOfWhatProgramHasKeepsTheFadeAndBringsTheLook) {
    addPlainInputs(3);
    mixer->setProgramInputID(id("A"));
    mixer->setPreviewInputID(id("B"));
    const QUuid scene = mixer->addScene();
    auto scenes = mixer->scenes();
    scenes[0].inputID = id("C");
    scenes[0].fadeDuration = 1.0;
    scenes[0].keying.isEnabled = true;
    scenes[0].dskInputIDs = DskInputList{id("B"), std::nullopt};
    mixer->setScenes(scenes);
    mixer->recallScene(scene);
    scheduler.advance(0.6);
    const OptionalTime start = mixer->transitionStartTime();
    // Starting the fade over would set a new start time and drop progress from 0.6 to 0.
    mixer->recallScene(scene);
    EXPECT_EQ(mixer->transitionStartTime(), start);
    EXPECT_NEAR(mixer->transitionProgress(), 0.6, 1e-9) << "no jump";
    EXPECT_EQ(label(mixer->previewInputID()), "A");
    scheduler.advance(1.0);

    // Takes the look off, so the later recall has to bring it back: the slots are emptied here and
    // the cut to A drops the key. Setting Preview to B and taking 3 then puts C on Program without
    // its look and A in Preview, where the recall must leave it.
    mixer->setDskInputIDs({std::nullopt, std::nullopt});
    mixer->setPreviewInputID(id("A"));
    mixer->cut();  // off Program's key and scene
    mixer->setPreviewInputID(id("B"));
    mixer->takeInput(3);
    ASSERT_FALSE(mixer->programKeying());
    mixer->recallScene(scene);
    scheduler.advance(0.1);
    EXPECT_EQ(label(mixer->programInputID()), "C");
    EXPECT_EQ(label(mixer->previewInputID()), "A");
    EXPECT_TRUE(mixer->programKeying());
    EXPECT_EQ(mixer->activeSceneID(), scene);
    EXPECT_EQ(mixer->dskInputIDs()[0], optId("B"));
}
