/*
 * Checks which LED messages leave the port when the show changes, in what order and at what
 * moment. A change is sent in three rounds, at 0, 0.05 and 0.1 s of virtual time, so the expected
 * lists are one round repeated. The fixture applies the profile, settles and clears the record,
 * and tests clear it again just before the step they measure. Later tests cover several
 * destinations, positions without a trigger and a missing output port.
 */
#include "midi/MIDIFakes.h"

using namespace kalmo;
using namespace kalmo::test;

namespace {
// A light is always a note-on message, with velocity 127 for on and 0 for off. led(68, false)
// gives 0x90, 68, 0.
MIDIMessage led(int note, bool on, int channel = 0) {
    return {std::uint8_t(0x90 | channel), std::uint8_t(note), std::uint8_t(on ? 127 : 0)};
}
// Repeats the group as a whole, so an off and an on message alternate by round instead of being
// grouped by light.
std::vector<MIDIMessage> times(int n, std::vector<MIDIMessage> group) {
    std::vector<MIDIMessage> out;
    for (int i = 0; i < n; ++i) out.insert(out.end(), group.begin(), group.end());
    return out;
}
} // namespace

class MIDILEDFeedback : public MIDIFixture {
protected:
    MIDILEDFeedback() {
        receiver->applyHardwareProfile();
        // Lets the sends caused by the apply go out before the record is cleared, or they would
        // count in the first test step.
        settle();
        midi.sent.clear();
    }
};

TEST_F(MIDILEDFeedback, AProgramChangeMovesTheDirectLight) {
    mixer->setProgramInputID(id("B"));
    settle();
    // No position was lit before, so there is no off message.
    EXPECT_EQ(midi.sentTo(0), times(3, {led(68, true)}));
    midi.sent.clear();

    // A cut from Preview: position 2 goes dark and position 3 lights, each three times,
    // the off message first in every round.
    mixer->setPreviewInputID(id("C"));
    settle();
    midi.sent.clear();
    mixer->cut();
    scheduler.runPending();
    EXPECT_TRUE(midi.sent.empty()) << "even the first send waits for a later turn";
    scheduler.advance(0);
    // Program goes from note 68 to 69 and Preview from 82 to 81, each as an off and an on message.
    EXPECT_EQ(midi.sentTo(0).size(), 4u) << "Program and Preview lights, first round";
    // Just short of the second round at 0.05 s. The next step brings the total to 0.109 s, past
    // the third round at 0.1 s.
    scheduler.advance(0.049);
    EXPECT_EQ(midi.sentTo(0).size(), 4u);
    scheduler.advance(0.06);
    const auto sent = midi.sentTo(0);
    // Notes 67 to 78 are the direct lights on channel 0; this leaves out the Preview lights, which
    // start at 80.
    std::vector<MIDIMessage> program;
    for (const auto& m : sent)
        if (m.data1 >= 67 && m.data1 <= 78) program.push_back(m);
    EXPECT_EQ(program, times(3, {led(68, false), led(69, true)}));
    EXPECT_EQ(receiver->litProgramPosition(), 3);
    EXPECT_EQ(receiver->litPreviewPosition(), 2) << "the old Program input is on Preview now";
}

TEST_F(MIDILEDFeedback, TheLightFollowsTheProgramInputsPosition) {
    mixer->setProgramInputID(id("B"));
    settle();
    struct Case {
        const char* what;
        std::function<void()> change;
        OptionalPosition lit;
        std::vector<MIDIMessage> sent;
    };
    // The cases build on each other and must run in this order: input B moves from position 2 to
    // 4, then to 5, stays there and is removed.
    const Case cases[] = {
        {"dragged from 2 to 4",
         [&] { mixer->setInputs({mixer->inputs()[0], mixer->inputs()[2], mixer->inputs()[3], mixer->inputs()[1]}); },
         4, times(3, {led(68, false), led(70, true)})},
        {"an input inserted before it",
         [&] {
             // This copy is taken before addInput(), so the new input is in it once, at the front,
             // which pushes B from position 4 to 5.
             auto inputs = mixer->inputs();
             auto extra = std::make_shared<AnyInputSource>(std::make_shared<FakeInput>("E"));
             mixer->addInput(extra);
             inputs.insert(inputs.begin(), extra);
             mixer->setInputs(inputs);
         },
         5, times(3, {led(70, false), led(71, true)})},
        {"a change that keeps its position", [&] { mixer->setPreviewInputID(id("A")); }, 5, {}},
        {"removed", [&] { mixer->removeInput(id("B")); }, std::nullopt, times(3, {led(71, false)})},
    };
    for (const Case& c : cases) {
        midi.sent.clear();
        c.change();
        settle();
        EXPECT_EQ(receiver->litProgramPosition(), c.lit) << c.what;
        std::vector<MIDIMessage> program;
        for (const auto& m : midi.sentTo(0))
            if (m.data1 >= 67 && m.data1 <= 78) program.push_back(m);
        EXPECT_EQ(program, c.sent) << c.what;
    }
}

TEST_F(MIDILEDFeedback, RecordAndPIPMixLights) {
    recorder->startRecording();
    // Only the first round is due by 0.04 s; the following step reaches 0.14 s and brings the
    // other two.
    scheduler.advance(0.04);
    EXPECT_EQ(midi.sentTo(0), times(1, {led(32, true)}));
    scheduler.advance(0.1);
    EXPECT_EQ(midi.sentTo(0), times(3, {led(32, true)})) << "at 0, 0.05 and 0.1 s";
    midi.sent.clear();
    recorder->stopRecording();
    settle();
    EXPECT_EQ(midi.sentTo(0), times(3, {led(32, false)}));

    midi.sent.clear();
    mixer->setPipMixEnabled(false);  // its current value
    settle();
    EXPECT_TRUE(midi.sent.empty());
    mixer->setPipMixEnabled(true);
    settle();
    EXPECT_EQ(midi.sentTo(0), times(3, {led(93, true)}));
    EXPECT_TRUE(receiver->litPIPMixOn());
}

TEST_F(MIDILEDFeedback, ResyncLightsOnlyWhatIsOn) {
    mixer->setProgramInputID(id("A"));
    mixer->setPreviewInputID(id("C"));
    settle();
    midi.sent.clear();
    receiver->resyncLEDs();
    settle();
    // Unlike a change, a resync sends no off messages. The order within a round is Program,
    // Preview, PIP mix, record.
    EXPECT_EQ(midi.sentTo(0), times(3, {led(67, true), led(82, true)}));

    mixer->setPipMixEnabled(true);
    recorder->startRecording();
    settle();
    midi.sent.clear();
    receiver->resyncLEDs();
    settle();
    EXPECT_EQ(midi.sentTo(0), times(3, {led(67, true), led(82, true), led(93, true), led(32, true)}));
}

TEST_F(MIDILEDFeedback, EveryDestinationGetsEveryMessage) {
    midi.destinations = {QStringLiteral("Panel"), std::nullopt, QStringLiteral("Pads")};
    midi.sendStatus[0] = -19;
    MIDILogCapture log;
    // Sends at once, without the scheduler. Channel 17 & 15 is 1, giving status 0x91, and number
    // 200 & 127 is 72. The log shows the numbers as they were passed in, 17 and 200.
    receiver->sendLED(controller(17, 200), true);
    EXPECT_EQ(midi.sent, (std::vector<FakeMIDISystem::Sent>{{0, {0x91, 72, 127}}, {1, {0x91, 72, 127}}, {2, {0x91, 72, 127}}}))
        << "the channel and number are masked; a failed send stops no other";
    EXPECT_TRUE(log.lines().contains("OUT ch=17 num=200 vel=127 -> 3 destination(s)"));
    EXPECT_TRUE(log.lines().contains("OUT   -> [0] Panel result=-19"));
    EXPECT_TRUE(log.lines().contains("OUT   -> [1] ? result=0"));
}

TEST_F(MIDILEDFeedback, PositionsBeyondTheProfileFindNoBinding) {
    for (int i = 0; i < 26; ++i) addPlain(QStringLiteral("X%1").arg(i));
    MIDILogCapture log;
    // Four plain inputs plus 26 make 30. Index 24 is position 25, one past the profile's last.
    mixer->setProgramInputID(mixer->inputs()[24]->id());
    settle();
    EXPECT_EQ(receiver->litProgramPosition(), 25);
    // One skip per round: the position is tracked as lit even though no trigger exists for it.
    EXPECT_EQ(log.count("OUT skip: no trigger bound"), 3);
    EXPECT_TRUE(midi.sent.empty());
}

class MIDIWithoutOutputPort : public MIDIFixture {
protected:
    MIDIWithoutOutputPort() : MIDIFixture(4, false) {
        // Must be set before start(), which is when the output port is requested.
        midi.outputPortFails = true;
        receiver->start();
        receiver->applyHardwareProfile();
        settle();
    }
};

TEST_F(MIDIWithoutOutputPort, InputWorksAndLightsAreSkipped) {
    MIDILogCapture log;
    mixer->setProgramInputID(id("B"));
    settle();
    EXPECT_EQ(log.count("OUT skip: no output port"), 3);
    EXPECT_TRUE(midi.sent.empty());
    EXPECT_EQ(receiver->litProgramPosition(), 2);
    // Nothing went out, so nothing is taken for an echo.
    send({0x90, 68, 127});
    EXPECT_EQ(log.count("IN  ignored: self-echo of our own LED feedback"), 0);
    EXPECT_EQ(log.count("IN  matched Direct position=2"), 1);
}
