// The port and the receiver on the real ALSA sequencer, with a second sequencer client
// standing in for a controller. Needs /dev/snd/seq (the snd-seq kernel module); skipped
// where it is missing.
#include "midi/AlsaMIDIPort.h"
#include "midi/MIDIFakes.h"

#include <alsa/asoundlib.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {

bool haveSequencer() { return ::access(AlsaMIDIPort::sequencerDevice, R_OK | W_OK) == 0; }

// GTEST_SKIP returns from the function it stands in, so this has to be used in the test body
// itself, before the sequencer is opened. Inside a helper it would leave the helper and the test
// would run on.
#define SKIP_WITHOUT_SEQUENCER()                                                                          \
    if (!haveSequencer())                                                                                  \
    GTEST_SKIP() << "no ALSA sequencer on this machine (" << AlsaMIDIPort::sequencerDevice                \
                 << " is missing; load the snd-seq module to run this test)"

// Waits (up to a bound, so the test always ends) until `done` holds.
template <typename Done>
bool waitFor(Done done, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so it gets at least one try even with a limit
    // of zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A controller on the sequencer: one port that sends presses and receives lights.
struct Panel {
    snd_seq_t* seq = nullptr;
    // Stays negative when the sequencer cannot be opened or the port cannot be made; tests that
    // press or listen assert on it first.
    int port = -1;
    Panel() {
        // Non-blocking mode makes snd_seq_event_input return an error when nothing is queued. In
        // blocking mode nextLight would hang there and its time limit would never be looked at.
        if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return;
        snd_seq_set_client_name(seq, "Test Panel");
        // The READ pair lets others subscribe to the presses, the WRITE pair lets them send lights
        // to this port.
        port = snd_seq_create_simple_port(seq, "Pads",
                                          SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ |
                                              SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                          SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE);
    }
    ~Panel() {
        if (seq) snd_seq_close(seq);
    }
    void pressNote(int channel, int note, int velocity) {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        snd_seq_ev_set_source(&ev, port);
        // Addressed to subscribers, so a press reaches nobody until some port has connected to
        // this one.
        snd_seq_ev_set_subs(&ev);
        snd_seq_ev_set_direct(&ev);
        snd_seq_ev_set_noteon(&ev, channel, note, velocity);
        // Goes out past the output buffer, so no drain call is needed.
        snd_seq_event_output_direct(seq, &ev);
    }
    // The next note-on that reaches the panel within a bound, as bytes.
    std::optional<MIDIMessage> nextLight() {
        std::optional<MIDIMessage> got;
        waitFor([&] {
            snd_seq_event_t* ev = nullptr;
            while (snd_seq_event_input(seq, &ev) >= 0 && ev)
                if (ev->type == SND_SEQ_EVENT_NOTEON) {
                    got = MIDIMessage{std::uint8_t(0x90 | ev->data.note.channel), ev->data.note.note,
                                      ev->data.note.velocity};
                    // Stops at the first note-on; later ones stay queued for the next call. Events
                    // of other types are read and dropped.
                    return true;
                }
            return false;
        });
        return got;
    }
};

} // namespace

TEST(AlsaMIDIPort, ReceivesFromEverySourceAndSendsToADestination) {
    SKIP_WITHOUT_SEQUENCER();
    Panel panel;
    ASSERT_GE(panel.port, 0);
    AlsaMIDIPort port;
    std::mutex mutex;
    MIDIPacketList received;
    std::atomic<int> setupChanges{0};
    ASSERT_TRUE(port.createClient("Kalmo Test", [&] { ++setupChanges; }));
    ASSERT_TRUE(port.createInputPort("Kalmo Input", [&](const MIDIPacketList& packets) {
        std::lock_guard lock(mutex);
        received.insert(received.end(), packets.begin(), packets.end());
    }));
    ASSERT_TRUE(port.createOutputPort("Kalmo Output"));
    const int sources = port.sourceCount();
    ASSERT_GE(sources, 1);
    // Connects every source, because the panel's index depends on what else the machine has on its
    // sequencer.
    for (int i = 0; i < sources; ++i) port.connectSource(i);

    panel.pressNote(2, 60, 100);
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard lock(mutex);
        return !received.empty();
    }));
    {
        std::lock_guard lock(mutex);
        ASSERT_FALSE(received.empty());
        // Channel 2 in the status byte: 0x90 | 2 = 0x92.
        EXPECT_EQ(received.front(), (MIDIPacket{0x92, 60, 100}));
    }

    int pads = -1;
    const int destinations = port.destinationCount();
    for (int i = 0; i < destinations; ++i) {
        const auto name = port.destinationName(i);
        EXPECT_NE(name, std::optional<QString>("Kalmo Input")) << "our own ports are not listed";
        // The panel is found by its port name for want of a fixed index; -1 remains if it is not
        // listed.
        if (name == std::optional<QString>("Pads")) pads = i;
    }
    ASSERT_GE(pads, 0);
    EXPECT_EQ(port.send(pads, {0x90, 67, 127}), 0);
    EXPECT_EQ(panel.nextLight(), (MIDIMessage{0x90, 67, 127}));

    // A controller plugged in later is a set-up change.
    const int before = setupChanges;
    // Opening the client and its port is the whole event; the counter was read just before, so
    // earlier changes do not count.
    Panel late;
    EXPECT_TRUE(waitFor([&] { return setupChanges > before; }));
}

class MIDIOnTheSequencer : public MIDIFixture {
protected:
    MIDIOnTheSequencer() : MIDIFixture(4, false) {}
};

TEST_F(MIDIOnTheSequencer, AControllersNoteTakesAnInputAndLightsItsButton) {
    SKIP_WITHOUT_SEQUENCER();
    Panel panel;
    ASSERT_GE(panel.port, 0);
    // Takes the place of any receiver the fixture holds, this time on the real port.
    receiver = std::make_unique<MIDIReceiver>(scheduler, std::make_unique<AlsaMIDIPort>());
    receiver->configure(mixer.get(), recorder, focus, music, timer);
    receiver->start();
    ASSERT_TRUE(receiver->isStarted());
    EXPECT_TRUE(receiver->isAvailable());
    receiver->applyHardwareProfile();
    // Time enough for the light messages the profile scheduled, the last of which is due after 0.1
    // s.
    scheduler.advance(0.2);
    // Each call takes one light, and the loop ends when a call has waited its full three seconds
    // in vain. A light left over here would be mistaken for the answer to the press below.
    while (panel.nextLight()) {
    }  // whatever the resync lit

    panel.pressNote(0, 69, 100);  // the Direct button of position 3
    EXPECT_TRUE(waitFor([&] {
        // Each poll runs the scheduler's pending work, so what the press queued there is done
        // before Program is read.
        scheduler.runPending();
        return mixer->programInputID() == id("C");
    }));
    // Runs what is due now without moving the time, which is enough for the first light message.
    scheduler.advance(0);
    EXPECT_EQ(panel.nextLight(), (MIDIMessage{0x90, 69, 127}));
}
