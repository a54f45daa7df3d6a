/*
 * Checks how the receiver opens its port, carries input from the receive thread to the main thread
 * and gives the port back, and then how one read turn of the input batch is bounded. Arriving
 * packets and set-up changes are only queued, so their effect shows after scheduler.runPending().
 * Countdown presets make handled input visible: each matched press adds one entry to the timer's
 * calls, which gives both count and order.
 */
#include "midi/MIDIFakes.h"
#include "midi/MIDIInputBatch.h"

#include <thread>

using namespace kalmo;
using namespace kalmo::test;

class MIDIInput : public MIDIFixture {
protected:
    // The port stays unstarted so that a test can first set the sources or failures that start()
    // will meet.
    MIDIInput() : MIDIFixture(4, false) {}
};

TEST_F(MIDIInput, StartMakesTheClientAndPortsAndConnectsEverySourceOnce) {
    midi.sources = 3;
    receiver->start();
    EXPECT_EQ(midi.calls, (QStringList{"client Kalmo", "input Kalmo Input", "output Kalmo Output"}));
    EXPECT_EQ(midi.connected, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(receiver->isAvailable());
    receiver->start();
    EXPECT_EQ(midi.calls.size(), 3) << "a second start does nothing";
    EXPECT_TRUE(receiver->unavailableReason().isEmpty());
}

TEST_F(MIDIInput, ASetupChangeRescansAndConnectsNewSources) {
    midi.sources = 0;
    receiver->start();
    // The client was made, but availability also needs at least one source.
    EXPECT_FALSE(receiver->isAvailable());
    midi.sources = 2;
    midi.changeSetup();  // from the port's own thread: nothing happens until the main thread turns
    EXPECT_FALSE(receiver->isAvailable());
    scheduler.runPending();
    EXPECT_TRUE(receiver->isAvailable());
    // The first scan found no source, so both indexes come from the rescan.
    EXPECT_EQ(midi.connected, (std::vector<int>{0, 1}));
    midi.sources = 0;
    // Called directly instead of through the port's handler; the rescan is again read after the
    // scheduler has run.
    receiver->setupDidChange();
    scheduler.runPending();
    EXPECT_FALSE(receiver->isAvailable());
}

TEST_F(MIDIInput, WithoutASequencerItSaysSoOnceAndTriesAgainLater) {
    midi.clientFails = true;
    MIDILogCapture log;
    receiver->start();
    receiver->start();
    EXPECT_FALSE(receiver->isStarted());
    EXPECT_EQ(receiver->unavailableReason(), "No MIDI sequencer on this computer");
    // Two failed starts, one line: the reason is not logged again when nothing has changed.
    EXPECT_EQ(log.lines(), QStringList{"MIDI is not available: No MIDI sequencer on this computer"});
    // The bindings can still be edited and the profile applied.
    receiver->applyHardwareProfile();
    EXPECT_EQ(receiver->positionBindings().size(), 24u);

    midi.clientFails = false;
    receiver->start();
    EXPECT_TRUE(receiver->isStarted());
    EXPECT_TRUE(receiver->unavailableReason().isEmpty());
}

TEST_F(MIDIInput, AnInputPortThatCannotBeMadeLeavesItToALaterStart) {
    midi.inputPortFails = true;
    receiver->start();
    EXPECT_FALSE(receiver->isStarted());
    // Sources are connected only once there is an input port to connect them to.
    EXPECT_TRUE(midi.connected.empty());
    midi.inputPortFails = false;
    receiver->start();
    EXPECT_TRUE(receiver->isStarted());
    // A single entry shows that the failed start connected nothing and the second did so once.
    EXPECT_EQ(midi.connected, (std::vector<int>{0}));
}

TEST_F(MIDIInput, PacketListsFromTheReceiveThreadAreHandledOnTheMainThreadInOrder) {
    receiver->start();
    receiver->setCountdownTimerPresetBindings({{0, noteOn(0, 1)}, {1, noteOn(0, 2)}});
    std::thread port([this] {
        // Each list holds two packets, so 500 lists give 1000 presses. The lists must fit the
        // receiver's pending queue, as nothing drains it meanwhile.
        for (int i = 0; i < 500; ++i) midi.play({{0x90, 1, 100}, {0x90, 2, 100}});
    });
    // Joining first also makes it sound to read the timer's calls here without a lock.
    port.join();
    EXPECT_TRUE(timer->calls.isEmpty()) << "nothing runs on the receive thread";
    scheduler.runPending();
    ASSERT_EQ(timer->calls.size(), 1000);
    // Presets must alternate 0, 1, 0, 1 as they were played; a swap within or between lists would
    // break the pattern.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(timer->calls[i], QStringLiteral("preset %1").arg(i % 2));
}

TEST_F(MIDIInput, AFloodIsBoundedAndSaidOnce) {
    receiver->start();
    receiver->setCountdownTimerPresetBindings({{0, noteOn(0, 1)}});
    MIDILogCapture log;
    const std::size_t flood = MIDIReceiver::maxPendingPacketLists + 100;
    // The scheduler does not run inside the loop, so the queue fills to its limit and the last 100
    // lists are dropped.
    for (std::size_t i = 0; i < flood; ++i) midi.play({{0x90, 1, 100}});
    scheduler.runPending();
    EXPECT_EQ(timer->calls.size(), static_cast<qsizetype>(MIDIReceiver::maxPendingPacketLists));
    // The drops are summed up in one line instead of one line per list.
    EXPECT_EQ(log.count("IN  dropped 100 packet list(s): input came faster than it could be handled"), 1);
    midi.play({{0x90, 1, 100}});
    scheduler.runPending();
    EXPECT_EQ(timer->calls.size(), static_cast<qsizetype>(MIDIReceiver::maxPendingPacketLists) + 1)
        << "input flows again once the queue is drained";
}

TEST_F(MIDIInput, ReleaseDisposesInOrderAndLateWorkFindsNothing) {
    receiver->start();
    receiver->setCountdownTimerPresetBindings({{0, noteOn(0, 1)}});
    // Leaves a list in the queue and a drain posted but not yet run when the receiver is
    // destroyed.
    midi.play({{0x90, 1, 100}});
    midi.calls.clear();
    receiver.reset();
    // Both ports go before the client they were made from, and input goes first so that no more
    // packets arrive.
    EXPECT_EQ(midi.calls, (QStringList{"dispose input", "dispose output", "dispose client"}));
    scheduler.runPending();  // the drain posted before the release
    scheduler.advance(1);
    EXPECT_TRUE(timer->calls.isEmpty());
}

TEST_F(MIDIInput, AfterCloseStartDoesNothing) {
    receiver->close();
    receiver->start();
    // Closing is final: not even the client is requested.
    EXPECT_TRUE(midi.calls.isEmpty());
}

TEST(MIDIInputBatch, AReceiveTurnReadsWhatWaitsButNeverMoreThanItsLimit) {
    using Read = MIDIInputBatch::Read;
    struct Case {
        const char* what;
        std::vector<Read> waiting;  // then `endless` forever, or nothing when it is `none`
        Read endless;
        std::size_t wantPackets;
        std::size_t wantReads;
        bool wantSetupChange, wantFailed, wantFull;
    };
    const std::size_t limit = MIDIInputBatch::maxEvents;
    // The read that returns none counts too, so three presses take 4 reads. The set-up case takes
    // 5 reads for 2 packets, since neither the change nor the other event adds one. After a
    // failure the third entry is never read, which leaves 2 reads. `full` is expected where the
    // turn ended at the limit instead of at none.
    const std::vector<Case> cases = {
        {"nothing waits", {}, Read::none, 0, 1, false, false, false},
        {"three presses", {Read::message, Read::message, Read::message}, Read::none, 3, 4, false, false, false},
        {"a set-up change among presses", {Read::message, Read::setupChange, Read::other, Read::message},
         Read::none, 2, 5, true, false, false},
        {"a stream of presses stops at the limit", {}, Read::message, limit, limit, false, false, true},
        {"lost events keep being reported, still bounded", {}, Read::overrun, 0, limit, false, false, true},
        {"a failed input ends the turn", {Read::message, Read::failed, Read::message}, Read::none, 1, 2, false,
         true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t reads = 0;
        const MIDIInputBatch batch = MIDIInputBatch::read([&](MIDIPacketList& packets) {
            // Once the listed events are used up, `endless` is returned for every further read.
            const Read r = reads < c.waiting.size() ? c.waiting[reads] : c.endless;
            ++reads;
            // Only a message adds a packet. A stream of overruns adds none, so the limit has to
            // count reads; counting packets would never end that turn.
            if (r == Read::message) packets.push_back({0x90, 60, 100});
            return r;
        });
        EXPECT_EQ(batch.packets.size(), c.wantPackets);
        EXPECT_EQ(reads, c.wantReads);
        EXPECT_EQ(batch.setupChanged, c.wantSetupChange);
        EXPECT_EQ(batch.failed, c.wantFailed);
        EXPECT_EQ(batch.full, c.wantFull);
    }
}
