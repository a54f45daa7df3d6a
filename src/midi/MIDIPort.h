#pragma once

#include "midi/MIDIMessage.h"

#include <QString>
#include <functional>
#include <optional>

namespace kalmo {

// The MIDI system as the receiver uses it: one client with one input port that every
// source is connected to and one output port that sends to any destination. Sources
// and destinations are addressed by their index in the system's current list; other
// clients' ports only, never our own. Called on the main thread, except the handlers,
// which run on the port's own receive thread (packets) or on any thread (set-up).
class MIDIPort {
public:
    // Every packet list that reaches the input port.
    using PacketListHandler = std::function<void(const MIDIPacketList& packets)>;
    // Any change of the MIDI set-up: a device or port came or went.
    using SetupChangeHandler = std::function<void()>;

    virtual ~MIDIPort() = default;

    // Each returns false when the object could not be made.
    virtual bool createClient(const QString& name, SetupChangeHandler onSetupChange) = 0;
    virtual bool createInputPort(const QString& name, PacketListHandler onPackets) = 0;
    virtual bool createOutputPort(const QString& name) = 0;
    // Why the client could not be made, in words for the operator; empty when it was.
    virtual QString failure() const = 0;

    virtual int sourceCount() = 0;
    // Connects source `index` to the input port; already connected is fine.
    virtual void connectSource(int index) = 0;

    virtual int destinationCount() = 0;
    // The destination's display name; absent when it has none.
    virtual std::optional<QString> destinationName(int index) = 0;
    // Sends one message from the output port at once; 0 when sent, else an error code.
    virtual int send(int destination, const MIDIMessage& message) = 0;

    // Each drops what it names (doing nothing when it was not made); after
    // disposeInputPort() returns no packet handler runs any more.
    virtual void disposeInputPort() = 0;
    virtual void disposeOutputPort() = 0;
    virtual void disposeClient() = 0;
};

} // namespace kalmo
