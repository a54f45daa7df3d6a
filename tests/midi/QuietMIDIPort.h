#pragma once

#include "midi/MIDIPort.h"

namespace kalmo::test {

// A MIDI port with one source and one destination that is always there: every object is
// made, sends are counted and go nowhere, and the caller plays packet lists through
// `handler` as the receive thread would.
class QuietMIDIPort final : public MIDIPort {
public:
    bool createClient(const QString&, SetupChangeHandler) override { return true; }
    bool createInputPort(const QString&, PacketListHandler h) override {
        handler = std::move(h);
        return true;
    }
    bool createOutputPort(const QString&) override { return true; }
    QString failure() const override { return {}; }
    int sourceCount() override { return 1; }
    void connectSource(int) override {}
    int destinationCount() override { return 1; }
    std::optional<QString> destinationName(int) override { return QStringLiteral("Panel"); }
    int send(int, const MIDIMessage&) override {
        ++sent;
        return 0;
    }
    void disposeInputPort() override {}
    void disposeOutputPort() override {}
    void disposeClient() override {}

    PacketListHandler handler;
    std::uint64_t sent = 0;
};

} // namespace kalmo::test
