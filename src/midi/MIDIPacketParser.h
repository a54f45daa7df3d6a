#pragma once

#include "midi/MIDIMessage.h"
#include "midi/MIDITrigger.h"

#include <span>
#include <vector>

namespace kalmo {

// A trigger together with the message it was read from, so that an echo of a message
// we sent can be recognised byte for byte.
struct MIDIReceivedTrigger {
    MIDITrigger trigger;
    MIDIMessage message;
    bool operator==(const MIDIReceivedTrigger&) const = default;
};

// One controller position: channel 0-15, controller number and value 0-127.
struct MIDIControlValue {
    int channel = 0;
    int number = 0;
    int value = 0;
    bool operator==(const MIDIControlValue&) const = default;
};

// What one packet list carries, each list in arrival order.
struct MIDIParsedInput {
    std::vector<MIDIReceivedTrigger> triggers;
    std::vector<MIDIControlValue> controlChanges;
    bool empty() const { return triggers.empty() && controlChanges.empty(); }
    bool operator==(const MIDIParsedInput&) const = default;
};

// Turns raw MIDI bytes into triggers and controller values. Every message of every
// packet is read, with running status; a byte of 0x80 or above where a data byte
// belongs starts a new message and the unfinished one is dropped, so no value above
// 127 ever reaches a binding. Real-time bytes are skipped wherever they stand; system
// exclusive and other system messages are skipped whole. A message that a packet ends
// in the middle of is dropped. Pure; safe on any thread.
class MIDIPacketParser {
public:
    static MIDIParsedInput parse(const MIDIPacketList& packets);
    // Appends what one packet carries to `out`.
    static void parsePacket(std::span<const std::uint8_t> bytes, MIDIParsedInput& out);
    // Appends what one complete channel message yields: note on (velocity 0 is a note
    // off) and note off give a trigger; a control change gives a trigger when its value
    // is above 0 and, whatever the value, a controller value after it. Others: nothing.
    static void addMessage(const MIDIMessage& message, MIDIParsedInput& out);
    // Data bytes that follow a channel status byte: 1 or 2; 0 for a system byte.
    static int dataByteCount(std::uint8_t status);
};

} // namespace kalmo
