/*
 * Checks what adding, reordering, replacing and removing inputs does to the rest of the mixer: the
 * stores that hold input ids, the running state of live sources, and a transition that is under
 * way. The replace and remove tests start from one shared setup that names B in many places, then
 * read the stores back one after another. Other tests count Qt signals or the fakes' start, stop
 * and volume records, because a change made twice would leave the same final state as a change
 * made once.
 */
#include "mixer/MixerFakes.h"
#include "mixer/ProgramAudioMembership.h"

using namespace kalmo;
using namespace kalmo::test;

namespace {

// Inputs A, B, C, D with B referenced from every place the mixer keeps an input id.
class MixerInputs : public MixerFixture {
protected:
    // Expects a mixer without inputs and leaves A, B, C, D as numbers 1 to 4. Program is A and
    // Preview is B once the fade has begun; nothing here advances the scheduler, so that fade is
    // still running when a test replaces or removes B.
    void referenceBEverywhere() {
        addPlain("A");
        b = addNetwork("B");
        addPlain("C");
        addPlain("D");
        // A fade from B to A leaves B as the outgoing input and on Preview.
        mixer->setProgramInputID(id("B"));
        mixer->setPreviewInputID(id("A"));
        mixer->fade();
        // B is named twice here and in the DSK list, so an update that stops at the first match
        // would show.
        mixer->setOutputRoutingMap({{1, id("B")}, {2, id("A")}, {3, id("B")}});
        mixer->setDskInputIDs({id("B"), id("B")});
        // Slot 1 is switched on to show that its enabled flag outlives a change of input, and slot
        // 4 holds C to show that other inputs are left alone.
        auto layout = mixer->pictureInPictures();
        layout[1].inputID = id("B");
        layout[1].isEnabled = true;
        layout[3].inputID = id("B");
        layout[4].inputID = id("C");
        mixer->setPictureInPictures(layout);
        mixer->setThumbnailAspectModes({{id("B"), ThumbnailAspectMode::fill}});
        mixer->setInputCrop({0.1, 0, 0, 0}, id("B"));
        mixer->setFaderGain(0.5f, id("B"));
        // Two calls are needed: the first for an id stores only its time, the second also stores
        // an applied gain that can be moved or dropped.
        mixer->smoothedFaderGain(id("B"), 10.0, AudioConsumer::recording);
        mixer->smoothedFaderGain(id("B"), 10.005, AudioConsumer::recording);
        const QUuid scene = mixer->addScene(QStringLiteral("S"));
        // Recording fills the scene's picture-in-picture and DSK copies, which name B by now.
        // Program is A at this point, so the scene's main input is set to B by hand below.
        mixer->recordCurrentOutput(scene);
        auto scenes = mixer->scenes();
        scenes[0].inputID = id("B");
        mixer->setScenes(scenes);
        MultiviewerConfig grid;
        grid.tileInputIDs = {id("C"), id("B"), std::nullopt, id("B")};
        mixer->setMultiviewerConfigs({{4, grid}});
        // This is an input's number in the list, counted from 1, and not a picture-in-picture
        // slot: 3 stands for C.
        mixer->setPipMixArmedIndex(3);
    }

    // Kept here because the mixer gives no access to B once it is replaced or removed, and the
    // tests still read its counters. Null until referenceBEverywhere has run.
    std::shared_ptr<FakeLiveInput> b;
};

} // namespace

TEST_F(MixerInputs, AddKeepsIdsUniqueAndGivesAudioDevicesTheOutputDevice) {
    const AudioDeviceInfo desk{"1", "Desk", "uid-1"};
    // The device is selected before the input exists and never changes afterwards, so the one
    // entry expected in its device log has to come from joining the mixer.
    makeMixer(desk);
    auto dev = addAudioDevice("D");
    auto ndi = addNetwork("N");
    // A new wrapper around the same source: the duplicate is recognised by id, not by wrapper
    // object, and the source is not handed the device a second time.
    mixer->addInput(std::make_shared<AnyInputSource>(dev));
    EXPECT_EQ(mixer->inputs().size(), 2u);
    EXPECT_EQ(dev->devices, (std::vector<std::optional<AudioDeviceInfo>>{desk}));
    EXPECT_TRUE(ndi->devices.empty());
}

// A live source runs while the show holds it: it starts as it joins the input list and
// stops as it leaves, whichever operation moves it, and one that leaves and joins again
// (a recall of the same show) ends running. Held by two lists at once, it stops only
// when the last lets go.
TEST_F(MixerInputs, ALiveSourceRunsWhileTheShowHoldsIt) {
    struct Row {
        const char* what;
        std::function<void(MixerFixture&, MixerState&, const std::shared_ptr<FakeLiveInput>&)> act;
        // Totals after the action, including the start that addNetwork causes. That is why the row
        // whose action does nothing expects 1 start and 0 stops.
        int starts, stops;
        bool inShow;
    };
    // Makes a fresh wrapper each time, so a source that rejoins is known only by its own id and
    // state.
    const auto wrap = [](const std::shared_ptr<InputSource>& s) { return std::make_shared<AnyInputSource>(s); };
    const Row rows[] = {
        {"added", [](MixerFixture&, MixerState&, const auto&) {}, 1, 0, true},
        {"reordered", [](MixerFixture&, MixerState& m, const auto&) { m.setInputs({m.inputs()[1], m.inputs()[0]}); },
         1, 0, true},
        {"added a second time (ignored)", [&](MixerFixture&, MixerState& m, const auto& s) { m.addInput(wrap(s)); },
         1, 0, true},
        {"removed", [](MixerFixture&, MixerState& m, const auto& s) { m.removeInput(s->id()); }, 1, 1, false},
        {"removed and added again",
         [&](MixerFixture&, MixerState& m, const auto& s) {
             // The stop from leaving and the start from joining both count: 1 start before the
             // action plus 1 here gives 2 starts and 1 stop.
             m.removeInput(s->id());
             m.addInput(wrap(s));
         },
         2, 1, true},
        {"replaced by another source",
         [](MixerFixture&, MixerState& m, const auto& s) {
             m.replaceInput(s->id(), std::make_shared<FakeInput>("Other"));
         },
         1, 1, false},
        {"put in a placeholder's place",
         [&](MixerFixture&, MixerState& m, const auto& s) {
             // The live source has to leave first, so that the replacement is what brings it back
             // and starts it the second time.
             m.removeInput(s->id());
             auto placeholder = std::make_shared<FakeInput>("Placeholder");
             m.addInput(wrap(placeholder));
             m.replaceInput(placeholder->id(), s);
         },
         2, 1, true},
        {"the whole list emptied", [](MixerFixture&, MixerState& m, const auto&) { m.setInputs({}); }, 1, 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        makeMixer();
        // Takes the first place, so Live sits at index 1 and the reordering row has two inputs to
        // swap.
        addPlain("A");
        auto live = addNetwork("Live");
        row.act(*this, *mixer, live);
        EXPECT_EQ(live->starts, row.starts);
        EXPECT_EQ(live->stops, row.stops);
        EXPECT_EQ(live->isInShow(), row.inShow);
    }

    // Two lists hold one source: it runs until both let go.
    makeMixer();
    auto shared = addNetwork("Shared");
    MixerState other(router, compositor, scheduler, settings);
    other.addInput(wrap(shared));
    // Joining a second list does not start a source that already runs.
    EXPECT_EQ(shared->starts, 1);
    mixer->removeInput(shared->id());
    EXPECT_EQ(shared->stops, 0) << "the other list still holds it";
    other.removeInput(shared->id());
    EXPECT_EQ(shared->stops, 1);
}

TEST_F(MixerInputs, ReplaceMovesEveryReferenceToTheNewInput) {
    referenceBEverywhere();
    // Set on the source itself, not through the mixer, so the replacement has to read the mute
    // from the old source to carry it over.
    b->setMuted(true);
    auto fresh = std::make_shared<FakeLiveInput>("E", true);
    // Emptied so that a logged "remove B" can only come from the replacement.
    router->calls.clear();
    const OptionalId n = mixer->replaceInput(id("B"), fresh);
    ASSERT_EQ(n, fresh->id());
    const QUuid e = *n;

    EXPECT_EQ(b->stops, 1);
    EXPECT_TRUE(router->calls.contains("remove B"));
    EXPECT_TRUE(fresh->isMuted());
    // The new input takes B's place in the list instead of going to its end, which keeps the
    // numbers of C and D as well.
    EXPECT_EQ(mixer->inputNumber(e), 2);
    EXPECT_EQ(mixer->previewInputID(), e);
    EXPECT_EQ(mixer->programInputID(), id("A"));
    EXPECT_EQ(mixer->transitionOutgoingInputID(), e) << "the running fade keeps its picture";
    EXPECT_EQ(mixer->outputRouting(), (OutputInputMap{{1, e}, {2, id("A")}, {3, e}}));
    EXPECT_EQ(mixer->dskInputIDs(), (DskInputList{e, e}));
    EXPECT_EQ(mixer->pictureInPictures()[1].inputID, e);
    EXPECT_TRUE(mixer->pictureInPictures()[1].isEnabled);
    EXPECT_EQ(mixer->pictureInPictures()[3].inputID, e);
    EXPECT_EQ(mixer->pictureInPictures()[4].inputID, id("C"));
    EXPECT_EQ(mixer->thumbnailAspectModes(), (AspectModeMap{{e, ThumbnailAspectMode::fill}}));
    EXPECT_EQ(mixer->inputCrops(), (CropMap{{e, InputCrop{0.1, 0, 0, 0}}}));
    EXPECT_EQ(mixer->faderGains(), (GainMap{{e, 0.5f}}));
    EXPECT_EQ(fresh->faderGains, std::vector<float>{0.5f});
    // The applied gain moves to the new id but the time of the last call does not, so no smoothing
    // step is measured from a time that belonged to B.
    const auto applied = mixer->appliedFaderGains(AudioConsumer::recording);
    EXPECT_EQ(applied.count(e), 1u);
    EXPECT_EQ(applied.count(id("B")), 0u);
    EXPECT_TRUE(mixer->faderGainLastUpdate(AudioConsumer::recording).empty());

    const MixerScene& scene = mixer->scenes()[0];
    EXPECT_EQ(scene.inputID, e);
    EXPECT_EQ((*scene.pictureInPictures)[1].inputID, e);
    EXPECT_EQ(*scene.dskInputIDs, (DskInputList{e, e})) << "saved DSK inputs follow too";
    EXPECT_EQ(mixer->multiviewerConfigs().at(4).tileInputIDs,
              (std::vector<OptionalId>{id("C"), e, std::nullopt, e}));
    // Still 3, because C keeps its number when B is replaced in place.
    EXPECT_EQ(mixer->pipMixArmedIndex(), 3) << "the strip position is unchanged";
}

TEST_F(MixerInputs, ReplacingTheProgramInputHandsItsAudioOverOnce) {
    addPlain("A");
    auto old = addNetwork("B");
    mixer->setProgramInputID(id("B"));
    auto fresh = std::make_shared<FakeLiveInput>("E", true);
    // Expecting exactly one entry rules out a passing "-" between the two inputs. E is not in
    // byName, so its name also shows that the mixer already lists the new input when the signal
    // fires; otherwise the label would be "?".
    std::vector<QString> programs;
    QObject::connect(mixer.get(), &MixerState::programInputIDChanged,
                     [&](const OptionalId& v) { programs.push_back(label(v)); });
    mixer->replaceInput(id("B"), fresh);
    EXPECT_EQ(programs, std::vector<QString>{"E"});
    EXPECT_EQ(fresh->volumes, std::vector<float>{1.0f});
    EXPECT_EQ(fresh->faderGains, std::vector<float>{1.0f}) << "unity without a stored gain";
}

TEST_F(MixerInputs, ReplaceOrRemoveOfAnUnknownIdChangesNothing) {
    addPlainInputs(2);
    int changes = 0;
    // Connected after both inputs were added, so those additions are not counted.
    QObject::connect(mixer.get(), &MixerState::inputsChanged, [&] { ++changes; });
    EXPECT_FALSE(mixer->replaceInput(QUuid::createUuid(), std::make_shared<FakeInput>("X")));
    mixer->removeInput(QUuid::createUuid());
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(router->calls.filter("remove").isEmpty()) << "nothing was stopped";
}

TEST_F(MixerInputs, RemoveClearsEveryReferenceAndKeepsPlaces) {
    referenceBEverywhere();
    mixer->removeInput(id("B"));
    // The fixture's name map keeps ids of removed inputs, so B's id can still be looked up here.
    const QUuid gone = id("B");

    EXPECT_EQ(b->stops, 1);
    ASSERT_EQ(mixer->inputs().size(), 3u);
    EXPECT_EQ(mixer->inputs()[1]->id(), id("C"));
    // Preview is left empty; no neighbouring input moves into it.
    EXPECT_FALSE(mixer->previewInputID());
    EXPECT_EQ(mixer->programInputID(), id("A"));
    EXPECT_FALSE(mixer->transitionOutgoingInputID());
    // Stores keyed by output or by input lose the entry, while lists with fixed places, such as
    // DSK, picture-in-picture and multiviewer tiles, keep the place and empty it.
    EXPECT_EQ(mixer->outputRouting(), (OutputInputMap{{2, id("A")}}));
    EXPECT_EQ(mixer->dskInputIDs(), (DskInputList{std::nullopt, std::nullopt}));
    EXPECT_FALSE(mixer->pictureInPictures()[1].inputID);
    EXPECT_TRUE(mixer->pictureInPictures()[1].isEnabled) << "a switched-on slot stays on";
    EXPECT_TRUE(mixer->thumbnailAspectModes().empty());
    EXPECT_TRUE(mixer->inputCrops().empty());
    EXPECT_TRUE(mixer->faderGains().empty());
    EXPECT_TRUE(mixer->appliedFaderGains(AudioConsumer::recording).empty());
    // The target is unity again: had the stored gain of 0.5 survived the removal, this first call
    // would return 0.5.
    EXPECT_EQ(mixer->smoothedFaderGain(gone, 20.0, AudioConsumer::recording), 1.0f);

    const MixerScene& scene = mixer->scenes()[0];
    EXPECT_FALSE(scene.inputID);
    EXPECT_FALSE((*scene.pictureInPictures)[1].inputID);
    EXPECT_EQ(*scene.dskInputIDs, (DskInputList{std::nullopt, std::nullopt}));
    EXPECT_EQ(mixer->multiviewerConfigs().at(4).tileInputIDs,
              (std::vector<OptionalId>{id("C"), std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(mixer->pipMixArmedIndex(), 2) << "still names C, which moved up";
    mixer->removeInput(id("C"));
    EXPECT_FALSE(mixer->pipMixArmedIndex()) << "the armed input itself is gone";
}

// Removing an input changes only the stores that named it, so whatever follows the
// others (every tile of the strip follows several) is not stirred by each removal: a
// show of a thousand inputs is replaced in linear time.
TEST_F(MixerInputs, RemovingAnInputChangesOnlyTheStoresThatNamedIt) {
    addPlainInputs(3);
    // A is named in routing, DSK, aspect, crops and gains, but not in picture-in-picture, scenes
    // or multiviewer, so those three have to stay silent even when A goes.
    mixer->setOutputRouting(2, id("A"));
    mixer->setDskInputIDs({id("A"), std::nullopt});
    mixer->setThumbnailAspectModes({{id("A"), ThumbnailAspectMode::fill}});
    // The crop is all zeros, yet the list expected below counts it as an entry that names A.
    mixer->setInputCrops({{id("A"), InputCrop{}}});
    mixer->setFaderGain(0.5f, id("A"));
    QStringList changed;
    // The connection outlives this call, so the name is captured by value and only the log by
    // reference. The slot takes no arguments, which lets one lambda serve signals of different
    // signatures.
    const auto watch = [&](auto signal, const char* name) {
        QObject::connect(mixer.get(), signal, [&changed, name] { changed << name; });
    };
    watch(&MixerState::inputsChanged, "inputs");
    watch(&MixerState::outputRoutingChanged, "routing");
    watch(&MixerState::dskInputIDsChanged, "dsk");
    watch(&MixerState::thumbnailAspectModesChanged, "aspect");
    watch(&MixerState::inputCropsChanged, "crops");
    watch(&MixerState::faderGainsChanged, "gains");
    watch(&MixerState::pictureInPicturesChanged, "pips");
    watch(&MixerState::scenesChanged, "scenes");
    watch(&MixerState::multiviewerConfigsChanged, "multiviewer");

    mixer->removeInput(id("C"));
    EXPECT_EQ(changed, QStringList{"inputs"}) << "nothing named C";
    changed.clear();
    mixer->removeInput(id("A"));
    // The order is checked too: the input list reports first, then the stores that named A.
    EXPECT_EQ(changed, (QStringList{"inputs", "routing", "dsk", "aspect", "crops", "gains"}));
    // The strip's lookups by identity follow the list.
    EXPECT_FALSE(mixer->input(id("A")));
    // B moved from index 1 to 0, so a lookup that kept old positions would return the wrong input
    // or none.
    EXPECT_EQ(mixer->input(id("B")), mixer->inputs()[0]);
}

TEST_F(MixerInputs, RemovingTheProgramInputRunsTheHandOverWithItAsThePrevious) {
    addPlainInputs(2);
    mixer->setProgramInputID(id("A"));
    std::vector<QString> programs;
    QObject::connect(mixer.get(), &MixerState::programInputIDChanged,
                     [&](const OptionalId& v) { programs.push_back(label(v)); });
    // Preview was never set, so Program becomes empty, reported once as "-".
    mixer->removeInput(id("A"));
    EXPECT_EQ(programs, std::vector<QString>{"-"});
}

TEST_F(MixerInputs, RemovingTheInputsOfARunningTBarMoveKeepsItSafe) {
    auto a = addNetwork("A");
    auto b2 = addNetwork("B");
    mixer->setProgramInputID(id("A"));
    mixer->setPreviewInputID(id("B"));
    // Starts a move with A going out and B coming in, and leaves it unfinished.
    mixer->setManualTransitionProgress(0.3);
    mixer->removeInput(id("A"));
    // The move must not keep hold of the removed input's audio, since the next T-bar value would
    // act on it.
    EXPECT_EQ(mixer->manualScrubOutgoingAudio(), nullptr);
    mixer->setManualTransitionProgress(0.0);  // abort: nothing to swap back to
    EXPECT_EQ(mixer->programInputID(), id("B"));
    EXPECT_FALSE(mixer->manualTransitionProgress());
}

TEST_F(MixerInputs, CropOfAllZerosRemovesTheEntry) {
    const QUuid x = QUuid::createUuid();
    mixer->setInputCrop({0, 0, 0.25, 0}, x);
    EXPECT_EQ(mixer->inputCrops(), (CropMap{{x, InputCrop{0, 0, 0.25, 0}}}));
    // The id belongs to no input: crops are stored and erased by id alone.
    mixer->setInputCrop({}, x);
    EXPECT_TRUE(mixer->inputCrops().empty());
}

// A T-bar move that loses one of its two inputs ends on the other: Program is that input,
// shown whole, its sound full on the speakers and in every recorded and sent path; the
// T-bar then waits for the bottom, and one push from there takes once.
TEST_F(MixerInputs, AMoveThatLosesOneOfItsInputsEndsOnTheOther) {
    struct Case {
        const char* what;
        // T-bar position at the moment of removal. The cases use one value on each side of the
        // middle, so the outcome cannot depend on which input was more visible.
        double at;
        const char* removed;
        const char* remaining;
    };
    const std::vector<Case> cases = {
        {"the outgoing input removed at 0.3", 0.3, "A", "B"},
        {"the outgoing input removed at 0.7", 0.7, "A", "B"},
        {"the incoming input removed at 0.3", 0.3, "B", "A"},
        {"the incoming input removed at 0.7", 0.7, "B", "A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeMixer();
        byName.clear();
        std::map<QString, std::shared_ptr<FakeLiveInput>> sources;
        // C takes no part in the broken move; it is there for the full push at the end.
        for (const char* name : {"A", "B", "C"}) sources[name] = addNetwork(name);
        mixer->setProgramInputID(id("A"));
        mixer->setPreviewInputID(id("B"));
        mixer->setManualTransitionProgress(c.at);
        const QUuid remaining = id(c.remaining);
        mixer->removeInput(id(c.removed));

        EXPECT_EQ(mixer->programInputID(), remaining);
        // Whichever input remains ends on Program, so Preview is empty in all four cases, even
        // when the remaining one was the incoming B.
        EXPECT_FALSE(mixer->previewInputID());
        EXPECT_FALSE(mixer->manualTransitionProgress());
        EXPECT_FALSE(mixer->transitionOutgoingInputID());
        EXPECT_EQ(mixer->transitionProgress(), 1.0);
        EXPECT_EQ(compositor->progress, 1.0);
        EXPECT_EQ(ProgramAudioMembership::programSoundInputID(*mixer), remaining);
        // The speakers and the recorded or sent sound are decided separately, so membership is
        // checked here and the source's own volume on the next line.
        EXPECT_EQ(ProgramAudioMembership::contributors(*mixer), std::vector<QUuid>{remaining});
        EXPECT_EQ(sources[c.remaining]->volume, 1.0f) << "heard on the speakers";
        EXPECT_EQ(mixer->manualScrubIncomingAudio(), nullptr);

        mixer->setPreviewInputID(id("C"));
        // 0.5 and 1.0 are ignored because the T-bar has not been back at the bottom since the move
        // broke off; without that wait they would take C. The final 0.0 readies it for the push
        // below.
        for (const double v : {0.5, 1.0, 0.0}) mixer->setManualTransitionProgress(v);
        EXPECT_EQ(mixer->programInputID(), remaining) << "the T-bar waited for the bottom";
        // Runs from 0/127 = 0.0 to 127/127 = 1.0 in 128 calls; the divisor is a double, since
        // integer division would give 0 up to the last step. A second take on the way would swap
        // the inputs back, which the Program and Preview checks would show.
        for (int v = 0; v <= 127; ++v) mixer->setManualTransitionProgress(v / 127.0);
        EXPECT_EQ(label(mixer->programInputID()), "C");
        EXPECT_EQ(mixer->previewInputID(), remaining);
        EXPECT_EQ(sources["C"]->volume, 1.0f);
        EXPECT_EQ(sources[c.remaining]->volume, 0.0f);
    }
}
