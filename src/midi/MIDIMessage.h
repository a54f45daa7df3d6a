#pragma once

#include <compare>
#include <cstdint>
#include <vector>

namespace kalmo {

// One channel message as its three bytes: status, first and second data byte (the
// second is 0 for one-data-byte messages).
struct MIDIMessage {
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;

    bool operator==(const MIDIMessage&) const = default;
    auto operator<=>(const MIDIMessage&) const = default;

    int channel() const { return status & 0x0F; }
    int type() const { return status & 0xF0; }
};

// A packet holds whole messages as they came over the wire (running status allowed);
// a packet list is what one delivery of the input port carries.
using MIDIPacket = std::vector<std::uint8_t>;
using MIDIPacketList = std::vector<MIDIPacket>;

} // namespace kalmo
