/*
 * Pins down the controller's fixed trigger tables and what applying and clearing them does to a
 * running receiver. The first test reads the static tables; the others compare the receiver's
 * binding maps and the LED messages that follow. Those message counts build on each light being
 * sent three times. They also need settle() before the sent list is cleared, or sends still
 * waiting from an earlier step would be counted.
 */
#include "midi/MIDIFakes.h"
#include "midi/MIDIHardwareProfile.h"


using namespace kalmo;
using namespace kalmo::test;

TEST(MIDIHardwareProfileTable, TwentyFourPositionsOnTwoChannels) {
    const auto direct = MIDIHardwareProfile::positionBindings();
    const auto preview = MIDIHardwareProfile::previewPositionBindings();
    ASSERT_EQ(direct.size(), 24u);
    ASSERT_EQ(preview.size(), 24u);
    struct Row {
        qint64 position;
        MIDITrigger direct;
        MIDITrigger preview;
    };
    // The rows sample a regular pattern. Positions 1 to 12 use channel 0 with note 66 + position,
    // and 13 to 24 use channel 1 with note 54 + position, so position 20 is note 74. The Preview
    // note is 13 higher, 87 for position 20. Positions 2 and 14 are the exceptions in kind, with a
    // note-off for Preview.
    const Row rows[] = {
        {1, noteOn(0, 67), noteOn(0, 80)},   {2, noteOn(0, 68), noteOff(0, 81)}, {3, noteOn(0, 69), noteOn(0, 82)},
        {7, noteOn(0, 73), noteOn(0, 86)},   {12, noteOn(0, 78), noteOn(0, 91)}, {13, noteOn(1, 67), noteOn(1, 80)},
        {14, noteOn(1, 68), noteOff(1, 81)}, {20, noteOn(1, 74), noteOn(1, 87)}, {24, noteOn(1, 78), noteOn(1, 91)},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(direct.at(r.position), r.direct) << r.position;
        EXPECT_EQ(preview.at(r.position), r.preview) << r.position;
    }
    int noteOffs = 0;
    for (const auto& [p, t] : preview) noteOffs += t.kind == MIDITrigger::Kind::noteOff;
    EXPECT_EQ(noteOffs, 2) << "only the second column sends a note-off";
    EXPECT_EQ(MIDIHardwareProfile::faderBinding(), controller(0, 14));
    EXPECT_EQ(MIDIHardwareProfile::name(), "Tyst TY1500HD");
}

class MIDIProfile : public MIDIFixture {};

TEST_F(MIDIProfile, ApplyBindsAndLightsAndKeepsOtherActions) {
    // Cut is also in the profile, so its binding will be replaced; startMusic is not, so it must
    // survive.
    receiver->setActionBindings({{MIDIAction::cut, noteOn(5, 5)}, {MIDIAction::startMusic, noteOn(5, 6)}});
    // This is the very trigger the profile gives to Cut, and the input must keep it even so.
    receiver->setBindings({{id("A"), noteOn(0, 97)}});
    mixer->setProgramInputID(id("B"));
    settle();
    midi.sent.clear();
    receiver->applyHardwareProfile();
    EXPECT_EQ(receiver->appliedProfileName(), "Tyst TY1500HD");
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(receiver->actionBindings(), (MIDIActionBindings{{MIDIAction::cut, noteOn(0, 97)},
                                                              {MIDIAction::fade, noteOn(0, 98)},
                                                              {MIDIAction::record, noteOn(0, 32)},
                                                              {MIDIAction::togglePIPMix, noteOn(0, 93)},
                                                              {MIDIAction::startMusic, noteOn(5, 6)}}));
    EXPECT_EQ(receiver->faderBinding(), controller(0, 14));
    EXPECT_EQ(receiver->bindings().count(id("A")), 1u) << "a note learnt for an input stays bound there";
    settle();
    // One light, for input B on Program, in three rounds. Lights that are off get no message.
    EXPECT_EQ(midi.sentTo(0).size(), 3u) << "the resync lights position 2";

    // Both tables are kept to show that a second apply changes no binding, although it does send
    // the lights again.
    const auto tables = std::make_pair(receiver->positionBindings(), receiver->previewPositionBindings());
    midi.sent.clear();
    receiver->applyHardwareProfile();
    settle();
    EXPECT_EQ(std::make_pair(receiver->positionBindings(), receiver->previewPositionBindings()), tables);
    EXPECT_EQ(midi.sentTo(0).size(), 3u) << "applying again resyncs again";
}

TEST_F(MIDIProfile, ClearingRemovesTheConsoleBindingsWhateverTheyHold) {
    receiver->setActionBindings({{MIDIAction::startCountdownTimer, noteOn(3, 3)}});
    receiver->applyHardwareProfile();
    mixer->setProgramInputID(id("A"));
    mixer->setPreviewInputID(id("B"));
    mixer->setPipMixEnabled(true);
    recorder->startRecording();
    settle();
    // The operator learns Cut on a pad of their own after applying.
    receiver->setLearningTarget(MIDILearnTarget::action(MIDIAction::cut));
    // The next press is taken as the new trigger and replaces the profile's note 97 for Cut.
    press(noteOn(2, 40));
    ASSERT_EQ(receiver->actionBindings().at(MIDIAction::cut), noteOn(2, 40));

    midi.sent.clear();
    receiver->clearHardwareProfile();
    EXPECT_TRUE(receiver->positionBindings().empty());
    EXPECT_TRUE(receiver->previewPositionBindings().empty());
    EXPECT_EQ(receiver->actionBindings(), (MIDIActionBindings{{MIDIAction::startCountdownTimer, noteOn(3, 3)}}))
        << "the Cut learnt after applying goes too; other actions keep theirs";
    EXPECT_EQ(receiver->faderBinding(), std::nullopt);
    EXPECT_EQ(receiver->appliedProfileName(), std::nullopt);
    // The lit state is reset at once, while the messages that darken the lights only go out in
    // settle() below.
    EXPECT_FALSE(receiver->litProgramPosition());
    EXPECT_FALSE(receiver->litRecordOn());

    settle();
    // Darkened with the triggers of before the clear, though the tables are empty now.
    const auto sent = midi.sentTo(0);
    // Four lights were on: Program at position 1, Preview at position 2, PIP mix and record. Three
    // rounds of four make 12.
    ASSERT_EQ(sent.size(), 12u);
    // Checks the first round only. Preview position 2 is pressed by a note-off, yet its light is
    // switched with a note-on status at velocity 0.
    EXPECT_EQ(std::vector<MIDIMessage>(sent.begin(), sent.begin() + 4),
              (std::vector<MIDIMessage>{{0x90, 67, 0}, {0x90, 81, 0}, {0x90, 93, 0}, {0x90, 32, 0}}));

    // So does a fader learnt after applying.
    receiver->applyHardwareProfile();
    receiver->setFaderBinding(controller(4, 1));
    receiver->clearHardwareProfile();
    EXPECT_EQ(receiver->faderBinding(), std::nullopt);
    const auto program = mixer->programInputID();
    // Both the learnt fader and the profile's own are moved. press() sends 127, the top of the
    // range, so a binding left behind would show in the mixer.
    press(controller(4, 1));
    press(controller(0, 14));
    EXPECT_FALSE(mixer->manualTransitionProgress()) << "the profile's fader no longer drives the T-bar";
    EXPECT_EQ(mixer->programInputID(), program) << "no fader takes Preview";
}
