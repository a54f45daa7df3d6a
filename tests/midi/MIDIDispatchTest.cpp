/*
 * Sends triggers to a receiver wired to a mixer and to recorder, focus, timer and music objects
 * that log their calls, then checks what changed. Most tests compare a snapshot of that state
 * before and after a press, so an unwanted side effect shows up as well as the wanted one. Time
 * comes from the fixture's scheduler and moves when a test advances it, which lets the later tests
 * place an echo to the hundredth of a second. Those tests use the log to see whether a message was
 * dropped as an echo of a light the receiver had sent.
 */
#include "midi/MIDIFakes.h"

using namespace kalmo;
using namespace kalmo::test;

namespace {
// A snapshot of everything a trigger can change, field by field.
using Snapshot = std::map<QString, QString>;
} // namespace

class MIDIDispatch : public MIDIFixture {
protected:
    // Flattens the state into text so that two moments can be compared field by field. An input
    // that is not set reads as "-".
    Snapshot snapshot() const {
        Snapshot s;
        s["program"] = program();
        s["preview"] = preview();
        s["dsk1"] = label(mixer->dskInputIDs()[0]);
        s["dsk2"] = label(mixer->dskInputIDs()[1]);
        s["armed"] = mixer->pipMixArmedIndex() ? QString::number(*mixer->pipMixArmedIndex()) : "-";
        QString pips;
        // One digit per slot in order: with five slots, switching on the third gives "00100".
        for (const auto& slot : mixer->pictureInPictures()) pips += slot.isEnabled ? '1' : '0';
        s["pips"] = pips;
        s["pipMix"] = mixer->pipMixEnabled() ? "on" : "off";
        // The call lists grow through a test and are joined whole, so a second call shows as
        // "start,stop" and not as "stop" alone.
        s["focus"] = focus->calls.join(',');
        s["timer"] = timer->calls.join(',');
        s["recorder"] = recorder->calls.join(',');
        s["music"] = music->calls.join(',');
        return s;
    }
    // "field=value" for every field the press changed, in field order.
    QString changesAfter(const MIDITrigger& t) {
        // Both snapshots hold the same fields, so the lookup with at() cannot miss. The map keeps
        // them sorted by name, which fixes the order of the words in the result.
        const Snapshot before = snapshot();
        press(t);
        const Snapshot after = snapshot();
        QStringList out;
        for (const auto& [field, value] : after)
            if (before.at(field) != value) out << field + "=" + value;
        return out.join(' ');
    }
};

// Each case binds one trigger in two neighbouring tables and expects the earlier one to act alone.
// Taken together the pairs prove the whole search order, from Direct down to the position tables.
// A new table needs a pair on each side of it.
TEST_F(MIDIDispatch, TheFirstMatchingTableDecides) {
    const MIDITrigger t = noteOn(0, 67);  // also the Direct button of position 1 in the profile
    using R = MIDIReceiver;
    struct Case {
        const char* what;
        // Called once per round, after the inputs are rebuilt, so that id() inside it finds the
        // inputs of that round.
        std::function<void(R&, const QUuid& scene)> bind;
        const char* changes;
    };
    const Case cases[] = {
        {"Direct before Preview",
         [&](R& r, const QUuid&) { r.setBindings({{id("B"), t}}), r.setPreviewBindings({{id("C"), t}}); },
         "program=B"},
        {"Preview before DSK 1",
         [&](R& r, const QUuid&) { r.setPreviewBindings({{id("C"), t}}), r.setDsk1Bindings({{id("D"), t}}); },
         "preview=C"},
        {"DSK 1 before DSK 2",
         [&](R& r, const QUuid&) { r.setDsk1Bindings({{id("D"), t}}), r.setDsk2Bindings({{id("C"), t}}); },
         "dsk1=D"},
        {"DSK 2 before scenes",
         [&](R& r, const QUuid& scene) { r.setDsk2Bindings({{id("C"), t}}), r.setSceneBindings({{scene, t}}); },
         "dsk2=C"},
        {"scenes before held focus",
         [&](R& r, const QUuid& scene) {
             // Focus near and far live in the action table but are looked up ahead of the other
             // actions, which is why they get a place of their own in the order.
             r.setSceneBindings({{scene, t}}), r.setActionBindings({{MIDIAction::ptzFocusNear, t}});
         },
         "program=D"},
        {"held focus before the actions",
         [&](R& r, const QUuid&) { r.setActionBindings({{MIDIAction::ptzFocusFar, t}, {MIDIAction::cut, t}}); },
         "focus=far"},
        {"actions before PIP Mix positions",
         [&](R& r, const QUuid&) {
             r.setActionBindings({{MIDIAction::startMusic, t}}), r.setPipMixPositionBindings({{2, t}});
         },
         "music=start"},
        {"PIP Mix positions before PIP toggles",
         [&](R& r, const QUuid&) { r.setPipMixPositionBindings({{2, t}}), r.setPipToggleBindings({{3, t}}); },
         "armed=2"},
        {"PIP toggles before countdown presets",
         [&](R& r, const QUuid&) { r.setPipToggleBindings({{3, t}}), r.setCountdownTimerPresetBindings({{4, t}}); },
         "pips=00100"},
        {"countdown presets before Direct positions",
         [&](R& r, const QUuid&) { r.setCountdownTimerPresetBindings({{4, t}}), r.applyHardwareProfile(); },
         "timer=preset 4"},
        {"Direct positions", [&](R& r, const QUuid&) { r.applyHardwareProfile(); }, "program=A"},
        {"nothing bound", [&](R&, const QUuid&) {}, ""},
    };
    for (const Case& c : cases) {
        // The receiver was configured with a plain pointer to the mixer, so it goes before the
        // mixer is rebuilt.
        receiver.reset();
        makeMixer();
        // Names from the last round would lead to ids of inputs in the old mixer.
        byName.clear();
        addPlainInputs(4);
        const QUuid scene = mixer->addScene(QStringLiteral("S"));
        auto scenes = mixer->scenes();
        scenes[0].inputID = id("D");
        // Without a fade the scene puts D on Program at once, and the snapshot after the press can
        // see it.
        scenes[0].fadeDuration = 0;
        mixer->setScenes(scenes);
        // A change shows the whole list, so a call left from an earlier round would turn "far"
        // into a longer text and fail the comparison.
        focus->calls.clear();
        timer->calls.clear();
        music->calls.clear();
        receiver = std::make_unique<MIDIReceiver>(scheduler, std::make_unique<FakeMIDIPort>(midi));
        receiver->configure(mixer.get(), recorder, focus, music, timer);
        receiver->start();
        c.bind(*receiver, scene);
        settle();
        EXPECT_EQ(changesAfter(t), c.changes) << c.what;
    }
}

TEST_F(MIDIDispatch, PositionBindingsTakeAndPreviewByStripPosition) {
    receiver->applyHardwareProfile();
    settle();
    // Direct buttons run upwards from note 67 at position 1, so position 3 is 67 + 2 = 69.
    // Position 13 starts again at 67 on channel 1.
    EXPECT_EQ(changesAfter(noteOn(0, 69)), "program=C") << "Direct button of position 3";
    EXPECT_EQ(changesAfter(noteOn(0, 69)), "") << "pressed again, with C on Program, it changes nothing";
    EXPECT_EQ(changesAfter(noteOff(0, 81)), "preview=B") << "position 2's Preview sends a note-off";
    EXPECT_EQ(changesAfter(noteOn(0, 81)), "") << "its note-on is not bound";
    EXPECT_EQ(changesAfter(noteOn(1, 67)), "") << "position 13 does not exist";
    MIDILogCapture log;
    // Bound in no table, so the search runs to its end and leaves one line in the log.
    press(noteOn(5, 5));
    EXPECT_EQ(log.count("IN  unmatched"), 1);
}

TEST_F(MIDIDispatch, BindingsOfARemovedInputDoNothingAndEndTheSearch) {
    receiver->applyHardwareProfile();  // noteOn 0/67 also takes position 1
    settle();
    const QUuid gone = id("B");
    // Notes 67, 68 and 69 are also the Direct buttons of positions 1 to 3. With B removed those
    // positions hold A, C and D, so a search that went on past the dead binding would show as one
    // of them on Program.
    receiver->setBindings({{gone, noteOn(0, 67)}});
    receiver->setPreviewBindings({{gone, noteOn(0, 68)}});
    receiver->setDsk1Bindings({{gone, noteOn(0, 69)}});
    receiver->applyHardwareProfile();
    settle();
    // Gives Preview a known input, so a press that cleared or replaced it would be noticed.
    mixer->setPreviewInputID(id("C"));
    mixer->removeInput(gone);
    settle();
    EXPECT_EQ(changesAfter(noteOn(0, 67)), "") << "no take, and not the position binding either";
    EXPECT_EQ(changesAfter(noteOn(0, 68)), "") << "Preview keeps its input";
    EXPECT_EQ(changesAfter(noteOn(0, 69)), "") << "the DSK bus gets no input that is not in the show";
}

TEST_F(MIDIDispatch, ActionsReachTheirTargetsOnlyWhileTheyExist) {
    receiver->setActionBindings({{MIDIAction::record, noteOn(0, 1)},
                                 {MIDIAction::togglePIPMix, noteOn(0, 2)},
                                 {MIDIAction::startCountdownTimer, noteOn(0, 3)},
                                 {MIDIAction::stopCountdownTimer, noteOn(0, 4)},
                                 {MIDIAction::ptzFocusAuto, noteOn(0, 5)},
                                 {MIDIAction::ptzFocusManual, noteOn(0, 6)}});
    EXPECT_EQ(changesAfter(noteOn(0, 1)), "recorder=start");
    // The record action is a toggle: the same pad starts the recorder and, once it runs, stops it.
    EXPECT_EQ(changesAfter(noteOn(0, 1)), "recorder=start,stop");
    EXPECT_EQ(changesAfter(noteOn(0, 2)), "pipMix=on");
    EXPECT_EQ(changesAfter(noteOn(0, 3)), "timer=start");
    EXPECT_EQ(changesAfter(noteOn(0, 4)), "timer=start,stop");
    EXPECT_EQ(changesAfter(noteOn(0, 5)), "focus=auto");
    EXPECT_EQ(changesAfter(noteOn(0, 6)), "focus=auto,manual");
    // The actions stay bound but their targets are gone. No list is left to compare, so the two
    // presses pass by returning normally.
    recorder.reset();
    focus.reset();
    press(noteOn(0, 1));
    press(noteOn(0, 5));  // nothing to reach, nothing breaks
}

TEST_F(MIDIDispatch, HeldFocusStartsAndStops) {
    receiver->setActionBindings({{MIDIAction::ptzFocusNear, noteOn(0, 10)}, {MIDIAction::ptzFocusFar, controller(0, 20)}});
    press(noteOn(0, 10));
    // The binding names the note-on, yet the note-off of the same channel and note has to find it
    // too, or focus would keep running after release.
    press(noteOff(0, 10));
    EXPECT_EQ(focus->calls, (QStringList{"near", "stop"})) << "a note focuses while held";
    focus->calls.clear();
    // One status byte followed by two data pairs: controller 20 at 90, then at 127. The parser
    // makes two messages of it, hence "far" twice.
    send({0xB0, 20, 90, 20, 127});  // the controller moves: each value above 0 presses again
    send({0xB0, 20, 0});            // and back to rest
    EXPECT_EQ(focus->calls, (QStringList{"far", "far", "stop"})) << "a controller stops at zero";
    focus->calls.clear();
    press(noteOff(0, 20));
    press(noteOn(0, 20));
    EXPECT_TRUE(focus->calls.isEmpty()) << "a note on the controller's number is another control";
}

TEST_F(MIDIDispatch, TheFaderDrivesTheTBar) {
    receiver->setFaderBinding(controller(0, 14));
    mixer->setProgramInputID(id("A"));
    mixer->setPreviewInputID(id("B"));
    // The controller value is scaled by its maximum: 64 / 127 is about 0.504, and 127 gives
    // exactly 1, which completes the take.
    send({0xB0, 14, 64});
    ASSERT_TRUE(mixer->manualTransitionProgress());
    EXPECT_DOUBLE_EQ(*mixer->manualTransitionProgress(), 64 / 127.0);
    send({0xB0, 14, 127});
    EXPECT_EQ(program(), "B") << "the end of the travel takes";
    // Status 0xB1 is controller 14 on channel 1, while the fader is bound on channel 0.
    send({0xB1, 14, 64});
    EXPECT_FALSE(mixer->manualTransitionProgress()) << "another channel is another controller";
    send({0xB0, 14, 0});  // back at the bottom before the next move

    // A controller bound as the fader and, by its trigger, to an action: the action
    // first, then the T-bar.
    receiver->setActionBindings({{MIDIAction::cut, controller(0, 14)}});
    // Before the move B is on Program and C on Preview. The cut swaps them, so the T-bar then
    // starts from C and brings B in. In the opposite order B would be the outgoing input, which is
    // what the two checks below tell apart.
    mixer->setPreviewInputID(id("C"));
    send({0xB0, 14, 64});
    ASSERT_TRUE(mixer->manualTransitionProgress());
    EXPECT_EQ(label(mixer->transitionOutgoingInputID()), "C") << "the cut to C came first; the T-bar leaves it";
    EXPECT_EQ(program(), "B") << "the T-bar's incoming input, on Program while it moves";
}

TEST_F(MIDIDispatch, LearningBindsTheNextTriggerAndMovesIt) {
    receiver->setActionBindings({{MIDIAction::cut, noteOn(0, 30)}});
    // With B waiting on Preview, a cut by the learning press would put it on Program, where the
    // check for "-" would catch it.
    mixer->setPreviewInputID(id("B"));
    receiver->setLearningTarget(MIDILearnTarget::inputPreview(id("C")));
    press(noteOn(0, 30));
    EXPECT_EQ(receiver->learningTarget(), std::nullopt);
    EXPECT_TRUE(receiver->actionBindings().empty()) << "the pad left Cut";
    EXPECT_EQ(receiver->previewBindings(), (MIDIInputBindings{{id("C"), noteOn(0, 30)}}));
    EXPECT_EQ(program(), "-") << "the learning press cuts nothing";
    EXPECT_EQ(preview(), "B");
    press(noteOn(0, 30));
    EXPECT_EQ(preview(), "C");

    // The fader learns from a controller value; notes and controller triggers wait.
    receiver->setLearningTarget(MIDILearnTarget::fader());
    press(noteOn(0, 30));
    EXPECT_EQ(preview(), "C");
    EXPECT_EQ(receiver->learningTarget(), MIDILearnTarget::fader());
    mixer->setPreviewInputID(id("D"));
    // The low half of 0xB3 is the channel, so this teaches controller 7 on channel 3. If the value
    // were dispatched as well, the T-bar would stand at 100 / 127.
    send({0xB3, 7, 100});
    EXPECT_EQ(receiver->faderBinding(), controller(3, 7));
    EXPECT_EQ(receiver->learningTarget(), std::nullopt);
    EXPECT_FALSE(mixer->manualTransitionProgress()) << "the learning value leaves the T-bar";
}

// A message counts as an echo when its bytes equal those last sent to that light and it arrived
// within 0.06 s of the send. The cases vary one thing at a time: the time, the status byte, the
// velocity or the channel.
TEST_F(MIDIDispatch, EchoWindowKeyedToTheMessageSent) {
    MIDILogCapture log;
    struct Case {
        const char* what;
        MIDIPacket sent;              // the LED message we send (note, velocity)
        // Arrival decides, not handling. In the busy case the message arrives after 0.01 s and is
        // handled at 0.31 s, far outside the window, and is still an echo.
        double arrivesAfter;          // seconds after our send
        double handledAfterArrival;   // how long the main thread takes to get to it
        MIDIPacket received;
        bool ignored;
    };
    const Case cases[] = {
        {"echo within the window", {67, 127}, 0.05, 0, {0x90, 67, 127}, true},
        {"the same bytes after the window", {67, 127}, 0.07, 0, {0x90, 67, 127}, false},
        {"echo handled late on a busy main thread", {67, 127}, 0.01, 0.3, {0x90, 67, 127}, true},
        {"echo of an LED-off", {81, 0}, 0.02, 0, {0x90, 81, 0}, true},
        {"a real note-off right after our LED-off is a press", {81, 0}, 0.02, 0, {0x80, 81, 0}, false},
        {"another velocity is a press", {67, 127}, 0.01, 0, {0x90, 67, 100}, false},
        {"another channel is a press", {67, 127}, 0.01, 0, {0x91, 67, 127}, false},
    };
    for (const Case& c : cases) {
        // Keeps each case clear of the window opened by the one before.
        scheduler.advance(1.0);  // far from any earlier send
        // A light going on is sent with velocity 127 and one going off with 0, so this flag
        // reproduces the bytes in the table.
        receiver->sendLED(noteOn(0, c.sent[0]), c.sent[1] == 127);
        scheduler.advance(c.arrivesAfter);
        // Must be read before the second advance, or the handling delay would be counted as travel
        // time.
        const double arrival = scheduler.now();  // when the port handed it over
        scheduler.advance(c.handledAfterArrival);
        log.clear();
        // The packet goes through the real parser, where a note-on at velocity 0 becomes a
        // note-off. The bytes as received still have to be known afterwards, since 0x90 81 0 is an
        // echo and 0x80 81 0 a press.
        receiver->deliver(MIDIPacketParser::parse({c.received}), arrival);
        EXPECT_EQ(log.count("IN  ignored: self-echo of our own LED feedback"), c.ignored ? 1 : 0) << c.what;
    }
}

TEST_F(MIDIDispatch, EachOfTheThreeSendsRefreshesTheWindow) {
    MIDILogCapture log;
    receiver->applyHardwareProfile();
    settle();
    mixer->setProgramInputID(id("A"));  // position 1 lights: three sends at 0, 0.05, 0.1 s
    auto echoAt = [&](double t) {
        // Takes a moment on the scheduler's clock and advances by the difference, so calls must
        // come in rising order of time.
        scheduler.advance(t - scheduler.now());
        log.clear();
        send({0x90, 67, 127});
        return log.count("IN  ignored: self-echo of our own LED feedback") == 1;
    };
    const double changed = scheduler.now();
    EXPECT_TRUE(echoAt(changed + 0.01));
    // By now the first send is 0.12 s old and the second 0.07 s, both past the window; the third,
    // 0.02 s old, is what makes this an echo.
    EXPECT_TRUE(echoAt(changed + 0.12));
    // The third send goes out at 0.1 s, so its window lasts until 0.16 s: 0.155 falls inside and
    // 0.165 outside.
    EXPECT_TRUE(echoAt(changed + 0.155));
    EXPECT_FALSE(echoAt(changed + 0.165)) << "0.06 s after the third send the window has closed";
}

TEST_F(MIDIDispatch, TheProfilesLEDEchoesNeverSelectPreview) {
    receiver->applyHardwareProfile();
    mixer->selectPreview(2);
    settle();
    // The operator moves Preview to position 4: position 2's Preview light goes off
    // with a note-on at velocity 0, which the panel echoes; the echo reads as the
    // note-off that position 2's Preview button is bound to.
    mixer->selectPreview(4);
    scheduler.advance(0.005);  // the first of the three sends has gone
    const double arrival = scheduler.now();
    // Even the window of the third send has closed by then, so nothing but the arrival time passed
    // below can mark this as an echo.
    scheduler.advance(0.4);  // the main thread gets to the echo late, after every send
    receiver->deliver(MIDIPacketParser::parse({{0x90, 81, 0}}), arrival);
    EXPECT_EQ(preview(), "D") << "the echo did not send Preview back to position 2";

    // The button itself still works right after such a light change: its press is a
    // true note-off, not the bytes we sent.
    mixer->selectPreview(2);
    settle();
    mixer->selectPreview(4);
    scheduler.advance(0.01);
    // Arrives just 0.01 s after the light-off, but as 0x80 with velocity 64 where 0x90 with
    // velocity 0 was sent, so it counts as a press and selects position 2.
    send({0x80, 81, 64});
    EXPECT_EQ(preview(), "B");
}

// The echo test has to come before learning. Otherwise the panel's own light feedback could take
// the place of the pad the operator is about to press.
TEST_F(MIDIDispatch, AnEchoWhileLearningNeitherBindsNorEndsLearning) {
    receiver->applyHardwareProfile();
    settle();
    receiver->setLearningTarget(MIDILearnTarget::scene(QUuid::createUuid()));
    mixer->setProgramInputID(id("C"));  // position 3 lights: note-on 69, velocity 127
    scheduler.advance(0.01);
    // The same bytes as the light message, 0.01 s after it. Taken for a press, they would bind
    // note 69 to the scene and end the learning, so both are checked.
    send({0x90, 69, 127});
    EXPECT_TRUE(receiver->learningTarget());
    EXPECT_TRUE(receiver->sceneBindings().empty());
}
