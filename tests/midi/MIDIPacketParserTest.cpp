/*
 * Feeds raw packets to the parser and checks what comes out: triggers for presses, and separate
 * values for controllers. The table covers the message kinds, running status, system messages and
 * broken input, with each result flattened to a string so that a row reads as input and expected
 * text. The last two tests check what that text does not show: the original bytes kept with each
 * trigger, and the limits of numbers, channels and values.
 */
#include "midi/MIDIPacketParser.h"

#include <gtest/gtest.h>

using namespace kalmo;

namespace {
using Kind = MIDITrigger::Kind;

// Lists all triggers first and then all controller values, so the text does not show how the two
// were interleaved in the input.
std::string describe(const MIDIParsedInput& in) {
    std::string out;
    for (const auto& t : in.triggers)
        out += MIDITrigger::kindText(t.trigger.kind).toStdString() + " " + std::to_string(t.trigger.channel) + "/" +
               std::to_string(t.trigger.number) + "; ";
    for (const auto& c : in.controlChanges)
        out += "cc " + std::to_string(c.channel) + "/" + std::to_string(c.number) + "=" + std::to_string(c.value) + "; ";
    return out;
}
} // namespace

TEST(MIDIPacketParser, MessagesTable) {
    struct Case {
        const char* what;
        MIDIPacketList packets;
        const char* expected;
    };
    // The high half of a status byte is the kind and the low half the channel, so 0x93 is a
    // note-on on channel 3. With running status, later data pairs reuse the last status: in 0xB1,
    // 14, 10, 14, 0 the second pair is again controller 14 on channel 1, now at 0. That yields a
    // value but no trigger, so a control can return to 0 without counting as a press.
    const Case cases[] = {
        {"note on", {{0x90, 60, 100}}, "noteOn 0/60; "},
        {"note on, velocity 0, is a note off", {{0x93, 60, 0}}, "noteOff 3/60; "},
        {"note off with any velocity", {{0x8F, 61, 64}}, "noteOff 15/61; "},
        {"control change above 0: trigger, then value", {{0xB0, 14, 64}}, "controlChange 0/14; cc 0/14=64; "},
        {"control change 0: value only", {{0xB2, 7, 0}}, "cc 2/7=0; "},
        {"program change and channel pressure: nothing", {{0xC0, 5}, {0xD0, 90}}, ""},
        {"pitch bend and poly pressure: nothing", {{0xE0, 0, 64}, {0xA0, 60, 10}}, ""},
        {"two note-ons in one packet: both", {{0x90, 60, 100, 0x90, 61, 100}}, "noteOn 0/60; noteOn 0/61; "},
        {"running status", {{0x90, 60, 100, 61, 100, 62, 0}}, "noteOn 0/60; noteOn 0/61; noteOff 0/62; "},
        {"running status on controllers",
         {{0xB1, 14, 10, 14, 0}},
         "controlChange 1/14; cc 1/14=10; cc 1/14=0; "},
        {"three packets, each read", {{0x90, 1, 1}, {0x80, 2, 0}, {0xB0, 3, 3}},
         "noteOn 0/1; noteOff 0/2; controlChange 0/3; cc 0/3=3; "},
        {"status byte in a data slot drops the unfinished message",
         {{0x90, 60, 0x91, 62, 100}},
         "noteOn 1/62; "},
        {"real-time byte inside a message is skipped", {{0x90, 0xF8, 60, 0xFE, 100}}, "noteOn 0/60; "},
        {"system exclusive is skipped whole", {{0xF0, 0x7E, 0x10, 0xF7, 0x90, 64, 1}}, "noteOn 0/64; "},
        {"a status byte ends an unterminated system exclusive", {{0xF0, 1, 2, 0x90, 60, 1}}, "noteOn 0/60; "},
        {"system exclusive without its end", {{0xF0, 1, 2, 3}}, ""},
        {"system common cancels running status", {{0x90, 60, 1, 0xF3, 2, 61, 1}}, "noteOn 0/60; "},
        {"data bytes without a status", {{60, 100, 61}}, ""},
        {"message cut off by the packet's end", {{0x90, 60}}, ""},
        {"running status does not carry into the next packet", {{0x90, 60, 1}, {61, 1}}, "noteOn 0/60; "},
        {"empty packet and empty list", {{}}, ""},
        {"bare status bytes", {{0x90, 0xB0, 0x80}}, ""},
    };
    // The left side is a std::string, so the comparison is by content and not by pointer.
    for (const Case& c : cases) EXPECT_EQ(describe(MIDIPacketParser::parse(c.packets)), c.expected) << c.what;
}

TEST(MIDIPacketParser, KeepsTheBytesOfEachMessage) {
    // Both messages share one packet, so each trigger has to carry its own three bytes.
    const MIDIParsedInput in = MIDIPacketParser::parse({{0x90, 81, 0, 0x80, 81, 0}});
    ASSERT_EQ(in.triggers.size(), 2u);
    // Both read as a note-off trigger; the bytes still tell a note-on at velocity 0
    // (what an echo of our own LED-off looks like) from a true note-off.
    EXPECT_EQ(in.triggers[0].trigger, in.triggers[1].trigger);
    EXPECT_EQ(in.triggers[0].message, (MIDIMessage{0x90, 81, 0}));
    EXPECT_EQ(in.triggers[1].message, (MIDIMessage{0x80, 81, 0}));
}

TEST(MIDIPacketParser, NoValueAboveMIDIRangeEverComesOut) {
    // Every two-byte window over every status/data pair: whatever is parsed stays 0-127.
    for (int s = 0x80; s <= 0xFF; ++s)
        for (int d : {0, 1, 64, 127, 128, 200, 255}) {
            // 128 status bytes times 7 data values make 896 packets. A value from 128 up has its
            // top bit set and is itself a status byte: in 0x90, 200, 200 the note-on is abandoned
            // instead of yielding note 200. With 127 the highest legal number gets through. The
            // outer loop counts in int because a std::uint8_t could never exceed 0xFF and end it.
            const MIDIParsedInput in = MIDIPacketParser::parse({{std::uint8_t(s), std::uint8_t(d), std::uint8_t(d)}});
            // A packet that yields nothing passes as well; the test limits the output and does not
            // demand any.
            for (const auto& t : in.triggers) {
                EXPECT_LE(t.trigger.number, 127);
                EXPECT_LE(t.trigger.channel, 15);
            }
            for (const auto& c : in.controlChanges) {
                EXPECT_LE(c.number, 127);
                EXPECT_LE(c.value, 127);
            }
        }
}
