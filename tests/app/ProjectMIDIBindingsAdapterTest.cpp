/*
 * Fills one receiver's MIDI binding tables, carries them through its adapter as plain saved tables
 * into a second receiver, and compares the two receivers getter by getter. A second test counts
 * the change reports that reach an observer. Each fixture has its own scheduler and port, so the
 * saved tables are the only link between the two receivers. Nothing here advances the scheduler,
 * so the results must be there as soon as a call returns.
 */
#include "app/ProjectMIDIBindingsAdapter.h"
#include "core/ManualScheduler.h"
#include "midi/MIDIReceiver.h"
#include "midi/QuietMIDIPort.h"

#include <gtest/gtest.h>

using namespace kalmo;

namespace {

MIDITrigger trigger(MIDITrigger::Kind kind, int channel, int number) {
    MIDITrigger t;
    t.kind = kind;
    t.channel = channel;
    t.number = number;
    return t;
}

// The member order matters: the receiver is built on the scheduler and the adapter on the
// receiver, and destruction runs the other way round.
struct Receiver {
    ManualScheduler scheduler;
    MIDIReceiver receiver{scheduler, std::make_unique<test::QuietMIDIPort>()};
    std::shared_ptr<ProjectMIDIBindingsAdapter> adapter = std::make_shared<ProjectMIDIBindingsAdapter>(receiver);
};

} // namespace

// The nine tables go to the show file and come back into another receiver unchanged,
// every trigger kind included; an action the receiver does not know is dropped.
TEST(ProjectMIDIBindingsAdapter, TablesSurviveASaveAndARestore) {
    Receiver from;
    const QUuid camera = QUuid::createUuid(), clip = QUuid::createUuid(), scene = QUuid::createUuid();
    // The three triggers differ in kind, channel and number, so a lost or swapped field shows up
    // in the comparisons. The first five tables also get differing contents, which would expose
    // two tables being exchanged.
    const MIDITrigger note = trigger(MIDITrigger::Kind::noteOn, 0, 36);
    const MIDITrigger off = trigger(MIDITrigger::Kind::noteOff, 3, 4);
    const MIDITrigger cc = trigger(MIDITrigger::Kind::controlChange, 15, 127);
    from.receiver.setBindings({{camera, note}, {clip, off}});
    from.receiver.setPreviewBindings({{clip, cc}});
    from.receiver.setDsk1Bindings({{camera, off}});
    from.receiver.setDsk2Bindings({{clip, note}});
    from.receiver.setSceneBindings({{scene, cc}});
    from.receiver.setActionBindings({{MIDIAction::cut, cc}, {MIDIAction::startMusic, note}});
    from.receiver.setFaderBinding(trigger(MIDITrigger::Kind::controlChange, 0, 14));
    from.receiver.setPipMixPositionBindings({{1, note}, {8, off}});
    from.receiver.setPipToggleBindings({{5, cc}});

    // Not const, because the same tables are altered twice below: once with an extra action, once
    // without the fader.
    MIDIBindingTables saved = from.adapter->tablesToSave();
    // Saved actions are keyed by text, so these two spellings are part of the saved form.
    EXPECT_EQ(saved.actionBindings.count(QStringLiteral("cut")), 1u);
    EXPECT_EQ(saved.actionBindings.count(QStringLiteral("startMusic")), 1u);
    saved.actionBindings.emplace(QStringLiteral("noSuchAction"), ProjectMIDITrigger{});

    Receiver to;
    to.adapter->restoreTables(saved);
    EXPECT_EQ(to.receiver.bindings(), from.receiver.bindings());
    EXPECT_EQ(to.receiver.previewBindings(), from.receiver.previewBindings());
    EXPECT_EQ(to.receiver.dsk1Bindings(), from.receiver.dsk1Bindings());
    EXPECT_EQ(to.receiver.dsk2Bindings(), from.receiver.dsk2Bindings());
    EXPECT_EQ(to.receiver.sceneBindings(), from.receiver.sceneBindings());
    EXPECT_EQ(to.receiver.actionBindings(), from.receiver.actionBindings()) << "the unknown action is dropped";
    EXPECT_EQ(to.receiver.faderBinding(), from.receiver.faderBinding());
    EXPECT_EQ(to.receiver.pipMixPositionBindings(), from.receiver.pipMixPositionBindings());
    EXPECT_EQ(to.receiver.pipToggleBindings(), from.receiver.pipToggleBindings());

    // A show without a fader binding clears the one the receiver had.
    saved.faderBinding.reset();
    // The first restore left controller 14 on this receiver's fader, so an empty result can only
    // come from this second restore.
    to.adapter->restoreTables(saved);
    EXPECT_FALSE(to.receiver.faderBinding());
}

// A change of any saved table counts as an unsaved change while the token is held.
TEST(ProjectMIDIBindingsAdapter, ChangesAreReportedWhileObserved) {
    Receiver r;
    int changes = 0;
    // The callback writes to a local by reference. The token is declared after the counter and so
    // is destroyed before it.
    auto token = r.adapter->observeTables([&] { ++changes; });
    r.receiver.setActionBindings({{MIDIAction::fade, trigger(MIDITrigger::Kind::noteOn, 1, 2)}});
    r.receiver.setFaderBinding(trigger(MIDITrigger::Kind::controlChange, 0, 7));
    r.receiver.setPipToggleBindings({{2, trigger(MIDITrigger::Kind::noteOn, 1, 3)}});
    EXPECT_EQ(changes, 3);
    token.reset();
    // This is a real change to another table, yet the count must stay at 3 because the token has
    // been released.
    r.receiver.setBindings({{QUuid::createUuid(), trigger(MIDITrigger::Kind::noteOn, 1, 4)}});
    EXPECT_EQ(changes, 3);
}
