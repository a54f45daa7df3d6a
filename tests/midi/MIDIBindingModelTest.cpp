/*
 * Works on the receiver's binding tables and its learning target, for the most part without any
 * MIDI input. A test fills tables through the setters, runs one operation such as a remap, a clear
 * or a tap, and reads the tables back. Signal spies tell a table that was written from one that
 * was left alone, which the contents cannot show. The last test goes through MIDIActionLearn and
 * real presses instead, and sees the same receiver change from unbound to learning to bound.
 */
#include "midi/MIDIFakes.h"
#include "midi/MIDIActionLearn.h"

#include <QSignalSpy>

using namespace kalmo;
using namespace kalmo::test;

TEST(MIDIBindingTypes, TextForms) {
    EXPECT_EQ(MIDITrigger::kindText(MIDITrigger::Kind::controlChange), "controlChange");
    // The match is exact, and whatever is not known falls back to controlChange: "NoteOn" with a
    // capital ends up there just like the empty text.
    const std::pair<const char*, MIDITrigger::Kind> kinds[] = {
        {"noteOn", MIDITrigger::Kind::noteOn},          {"noteOff", MIDITrigger::Kind::noteOff},
        {"controlChange", MIDITrigger::Kind::controlChange}, {"", MIDITrigger::Kind::controlChange},
        {"NoteOn", MIDITrigger::Kind::controlChange},   {"pitchBend", MIDITrigger::Kind::controlChange},
    };
    for (const auto& [text, kind] : kinds) EXPECT_EQ(MIDITrigger::kindFromText(text), kind) << text;

    // The fixed count makes this test fail when an action is added or removed.
    EXPECT_EQ(allCases<MIDIAction>().size(), 11u);
    for (MIDIAction a : allCases<MIDIAction>()) EXPECT_EQ(fromRaw<MIDIAction>(toRaw(a)), a);
    // Unlike trigger kinds, actions have no fallback: a capital letter or a trailing space gives
    // no action at all.
    EXPECT_EQ(fromRaw<MIDIAction>("Cut"), std::nullopt);
    EXPECT_EQ(fromRaw<MIDIAction>("startMusic "), std::nullopt);
    EXPECT_EQ(toRaw(MIDIAction::stopCountdownTimer), "stopCountdownTimer");

    const QUuid a = QUuid::createUuid();
    EXPECT_EQ(MIDILearnTarget::input(a), MIDILearnTarget::input(a));
    EXPECT_NE(MIDILearnTarget::input(a), MIDILearnTarget::inputPreview(a)) << "same payload, other case";
    EXPECT_NE(MIDILearnTarget::pipToggle(2), MIDILearnTarget::pipMixPosition(2));
    EXPECT_NE(MIDILearnTarget::pipToggle(2), MIDILearnTarget::pipToggle(3));
    EXPECT_EQ(MIDILearnTarget::fader(), MIDILearnTarget::fader());
}

class MIDIBindingModel : public MIDIFixture {};

TEST_F(MIDIBindingModel, RemapMovesOnlyTheOldInputsEntries) {
    const QUuid oldID = id("A"), newID = id("B"), other = id("C");
    // The new id already holds note 9 here, so the remap has a collision to settle: note 1 moves
    // over from the old id and note 9 is lost.
    receiver->setBindings({{oldID, noteOn(0, 1)}, {newID, noteOn(0, 9)}});
    receiver->setPreviewBindings({{other, noteOn(0, 2)}});
    receiver->setDsk1Bindings({});
    receiver->setDsk2Bindings({{oldID, noteOn(0, 4)}});
    receiver->setSceneBindings({{oldID, noteOn(0, 5)}});
    // Set up after the tables are filled, so that it counts signals from the remap alone.
    QSignalSpy previewSpy(receiver.get(), &MIDIReceiver::previewBindingsChanged);

    receiver->remapInputBindings(oldID, newID);
    EXPECT_EQ(receiver->bindings(), (MIDIInputBindings{{newID, noteOn(0, 1)}})) << "the new id's own entry is replaced";
    EXPECT_EQ(receiver->dsk2Bindings(), (MIDIInputBindings{{newID, noteOn(0, 4)}}));
    EXPECT_EQ(receiver->previewBindings(), (MIDIInputBindings{{other, noteOn(0, 2)}}));
    EXPECT_TRUE(receiver->dsk1Bindings().empty());
    EXPECT_EQ(receiver->sceneBindings().count(oldID), 1u) << "scenes are not inputs";
    EXPECT_EQ(previewSpy.count(), 0) << "a table without the old id is not written";
}

TEST_F(MIDIBindingModel, ClearTriggerEverywhereSparesThePositionTablesAndAnotherKindOfFader) {
    receiver->applyHardwareProfile();  // noteOn 0/67 is the Direct button of position 1
    const MIDITrigger t = noteOn(0, 67);
    receiver->setBindings({{id("A"), t}, {id("B"), noteOn(0, 1)}});
    receiver->setSceneBindings({{QUuid::createUuid(), t}});
    receiver->setPipToggleBindings({{3, t}});
    receiver->setFaderBinding(noteOn(0, 14));
    // This test binds nothing to DSK 1, so a signal from that table can come from the
    // unconditional publishing in the clear and from no real change. The remap behaves differently
    // and skips tables it has no work in.
    QSignalSpy dsk1Spy(receiver.get(), &MIDIReceiver::dsk1BindingsChanged);

    receiver->clearTriggerEverywhere(t);
    EXPECT_EQ(receiver->bindings(), (MIDIInputBindings{{id("B"), noteOn(0, 1)}}));
    EXPECT_TRUE(receiver->sceneBindings().empty());
    EXPECT_TRUE(receiver->pipToggleBindings().empty());
    EXPECT_EQ(receiver->positionBindings().at(1), t) << "the position tables are never touched";
    EXPECT_EQ(dsk1Spy.count(), 1) << "every learnable table is published, changed or not";

    receiver->clearTriggerEverywhere(controller(0, 14));
    EXPECT_EQ(receiver->faderBinding(), noteOn(0, 14)) << "same channel and number, other kind";
    receiver->clearTriggerEverywhere(noteOn(0, 14));
    EXPECT_EQ(receiver->faderBinding(), std::nullopt);
}

TEST_F(MIDIBindingModel, ClearingAKeyThatIsNotThereChangesNothing) {
    receiver->setPipToggleBindings({{2, noteOn(0, 2)}});
    receiver->setActionBindings({{MIDIAction::fade, noteOn(0, 3)}});
    // Four clears of absent keys must give no signal, then two clears of present keys give one
    // each, hence the final count of 2.
    QSignalSpy spy(receiver.get(), &MIDIReceiver::changed);
    receiver->clearPIPToggleBinding(4);
    receiver->clearPIPMixPositionBinding(1);
    receiver->clearCountdownTimerPresetBinding(0);
    receiver->clearActionBinding(MIDIAction::cut);
    EXPECT_EQ(spy.count(), 0);
    receiver->clearPIPToggleBinding(2);
    receiver->clearActionBinding(MIDIAction::fade);
    EXPECT_TRUE(receiver->pipToggleBindings().empty());
    EXPECT_TRUE(receiver->actionBindings().empty());
    EXPECT_EQ(spy.count(), 2);
}

// A tap has three outcomes, decided in this order: a target that is learning stops learning, a
// bound one loses its binding, and any other starts to learn. The order matters for a target that
// is both bound and learning, where the tap must not cost it the binding.
TEST_F(MIDIBindingModel, TapRule) {
    const auto direct = MIDILearnTarget::input(id("A"));
    const auto dsk1 = MIDILearnTarget::inputDSK1(id("A"));
    const auto preset0 = MIDILearnTarget::countdownTimerPreset(0);

    receiver->tap(direct);
    EXPECT_EQ(receiver->learningTarget(), direct) << "unbound: starts learning";
    receiver->tap(dsk1);
    EXPECT_EQ(receiver->learningTarget(), dsk1) << "learning moves to the other target";
    receiver->tap(dsk1);
    EXPECT_EQ(receiver->learningTarget(), std::nullopt) << "the learning target cancels";

    receiver->setCountdownTimerPresetBindings({{0, noteOn(0, 5)}});
    // Set directly, because a tap on a bound target would unbind it; this is the way to have a
    // target bound and learning at once.
    receiver->setLearningTarget(preset0);
    receiver->tap(preset0);
    EXPECT_EQ(receiver->binding(preset0), noteOn(0, 5)) << "cancelling keeps a binding the target holds";

    receiver->setLearningTarget(direct);
    receiver->tap(preset0);
    EXPECT_EQ(receiver->binding(preset0), std::nullopt) << "a bound target is unbound";
    EXPECT_EQ(receiver->learningTarget(), direct) << "and the other target goes on learning";

    receiver->setFaderBinding(controller(0, 14));
    // With nothing learning, the tap below meets a target that is bound and no more.
    receiver->setLearningTarget(std::nullopt);
    receiver->tap(MIDILearnTarget::fader());
    EXPECT_EQ(receiver->faderBinding(), std::nullopt);
}

TEST_F(MIDIBindingModel, ActionLearnForAWindowOfItsOwn) {
    MIDIActionLearn start(*receiver, MIDIAction::startMusic);
    int changes = 0;
    // The observer lives as long as this token; dropping it further down ends the calls, while the
    // click there still unbinds.
    auto token = start.observe([&] { ++changes; });
    EXPECT_EQ(start.state(), MIDIActionLearn::State::unbound);
    start.click();
    EXPECT_EQ(start.state(), MIDIActionLearn::State::learning);
    press(noteOn(2, 40));
    EXPECT_EQ(start.state(), MIDIActionLearn::State::bound);
    EXPECT_EQ(start.boundTrigger(), noteOn(2, 40));
    EXPECT_TRUE(music->calls.isEmpty()) << "the press that completes learning is not dispatched";
    // The same pad again, now bound: this second press is the one that starts the music.
    press(noteOn(2, 40));
    EXPECT_EQ(music->calls, QStringList{"start"});
    // How often observers are called during one learn is left open, so there is no exact number
    // here.
    EXPECT_GT(changes, 0);
    token.reset();
    const int before = changes;
    start.click();
    EXPECT_EQ(start.state(), MIDIActionLearn::State::unbound);
    EXPECT_EQ(changes, before) << "no calls once the token is dropped";
}
