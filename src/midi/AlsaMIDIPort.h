#pragma once

#include "midi/MIDIPort.h"

#include <memory>

namespace kalmo {

// The MIDI port on the ALSA sequencer. The client's input port is subscribed to every
// readable port of the other clients (not our own, not the system client) and to the
// System Announce port, whose events are the set-up changes; the output port sends
// note messages straight to any writable port. A named thread waits for input and hands
// the events to the packet handler in packet lists of at most MIDIInputBatch::maxEvents,
// each event as one packet of whole MIDI bytes; events whose values are out of MIDI's
// range are dropped there. Without /dev/snd/seq the client is not made and failure() says so.
class AlsaMIDIPort final : public MIDIPort {
public:
    static constexpr const char* sequencerDevice = "/dev/snd/seq";
    static constexpr const char* receiveThreadName = "kalmo.midi.receive";

    AlsaMIDIPort();
    ~AlsaMIDIPort() override;

    bool createClient(const QString& name, SetupChangeHandler onSetupChange) override;
    bool createInputPort(const QString& name, PacketListHandler onPackets) override;
    bool createOutputPort(const QString& name) override;
    QString failure() const override;

    int sourceCount() override;
    void connectSource(int index) override;
    int destinationCount() override;
    std::optional<QString> destinationName(int index) override;
    int send(int destination, const MIDIMessage& message) override;

    void disposeInputPort() override;
    void disposeOutputPort() override;
    void disposeClient() override;

    // The sequencer's number of our client; -1 without one.
    int clientNumber() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

} // namespace kalmo
