#include "midi/MIDIPacketParser.h"

namespace kalmo {

MIDIParsedInput MIDIPacketParser::parse(const MIDIPacketList& packets) {
    MIDIParsedInput out;
    for (const MIDIPacket& packet : packets) parsePacket(packet, out);
    return out;
}

int MIDIPacketParser::dataByteCount(std::uint8_t status) {
    switch (status & 0xF0) {
    case 0x80:
    case 0x90:
    case 0xA0:
    case 0xB0:
    case 0xE0: return 2;
    case 0xC0:
    case 0xD0: return 1;
    default: return 0;
    }
}

void MIDIPacketParser::parsePacket(std::span<const std::uint8_t> bytes, MIDIParsedInput& out) {
    std::uint8_t status = 0;  // running status; 0 while none applies
    int needed = 0;
    int have = 0;
    std::uint8_t data[2] = {0, 0};
    for (const std::uint8_t b : bytes) {
        if (b >= 0xF8) continue;  // real-time: may stand anywhere, changes nothing
        if (b >= 0xF0) {
            // System exclusive and system common cancel running status; their data
            // bytes are skipped until the next channel status byte.
            status = 0;
            have = 0;
            continue;
        }
        if (b >= 0x80) {
            status = b;
            needed = dataByteCount(b);
            have = 0;
            continue;
        }
        if (status == 0) continue;  // a data byte without a status: not ours to read
        data[have++] = b;
        if (have < needed) continue;
        addMessage(MIDIMessage{status, data[0], needed == 2 ? data[1] : std::uint8_t(0)}, out);
        have = 0;
    }
}

void MIDIPacketParser::addMessage(const MIDIMessage& m, MIDIParsedInput& out) {
    using Kind = MIDITrigger::Kind;
    const int channel = m.channel();
    switch (m.type()) {
    case 0x80: out.triggers.push_back({{Kind::noteOff, channel, m.data1}, m}); break;
    case 0x90:
        out.triggers.push_back({{m.data2 == 0 ? Kind::noteOff : Kind::noteOn, channel, m.data1}, m});
        break;
    case 0xB0:
        if (m.data2 > 0) out.triggers.push_back({{Kind::controlChange, channel, m.data1}, m});
        out.controlChanges.push_back({channel, m.data1, m.data2});
        break;
    default: break;
    }
}

} // namespace kalmo
