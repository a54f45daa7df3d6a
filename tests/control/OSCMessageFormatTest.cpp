/*
 * Checks the OSC wire format and the command index rule through static functions of OSCReceiver,
 * with no socket or scheduler. Two tables pair inputs with exact results, and the other tests
 * compare encoded bytes and their lengths. Inputs are put together from bytes(), for literal
 * contents, and padded(), which calls the receiver's own padding code. The padding test checks
 * that code against fixed lengths, so that the other tests can lean on it.
 */
#include "control/OSCReceiver.h"

#include <gtest/gtest.h>
#include <limits>

using namespace kalmo;

namespace {
// Takes ints because a constant such as 0xff would be a narrowing error in a braced list of signed
// chars; the cast keeps its low eight bits.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) out.append(static_cast<char>(v));
    return out;
}
QByteArray padded(const char* text) {
    QByteArray out;
    OSCReceiver::appendPaddedString(QString::fromUtf8(text), out);
    return out;
}
// NaN differs from itself under ==, so the NaN row below passes only if OSCMessage's equality
// counts two NaNs as equal.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
} // namespace

TEST(OSCFormat, ParseTable) {
    struct Case {
        const char* what;
        QByteArray datagram;
        // nullopt means the datagram is no message at all. A message whose argument is missing or
        // unusable still has its address, with an empty value.
        std::optional<OSCMessage> expected;
    };
    // 11 characters and one NUL make 12 bytes, so what a row appends starts on a four-byte
    // boundary, where the type tags belong.
    const QByteArray play = padded("/kalmo/play");
    // Only the first tag decides the value: int 4 then float 2.5 gives 4.0, and True before an int
    // gives none. Numbers are big-endian, so 0x40 0x20 0 0 is the float 2.5. The address ends at
    // its first NUL and the tags start at the next multiple of four, whatever the padding holds:
    // /kalmo/cut, a NUL and x fill 12 bytes, and the 7 is still read. The last member of
    // OSCMessage is true only for False or a complete zero as the sole argument; a zero cut short
    // does not count.
    const std::vector<Case> cases = {
        {"empty datagram", QByteArray(), std::nullopt},
        {"no NUL anywhere", QByteArray("/kalmo/cut"), std::nullopt},
        {"no leading slash", padded("kalmo/play"), std::nullopt},
        {"bundle", padded("#bundle") + QByteArray(8, '\0') + padded("/kalmo/cut"), std::nullopt},
        {"invalid UTF-8 address", bytes({'/', 0xff, 0xfe, 0}), std::nullopt},
        {"address behind a UTF-8 byte-order mark", bytes({0xef, 0xbb, 0xbf}) + padded("/kalmo/cut"),
         std::nullopt},
        {"byte-order mark before the tags",
         play + bytes({',', 0xef, 0xbb, 0xbf, 'i', 0, 0, 0, 0, 0, 0, 5}), OSCMessage{"/kalmo/play", {}}},
        {"byte-order mark inside the address", padded("/kalmo/\xef\xbb\xbf" "cut"),
         OSCMessage{QString::fromUtf8("/kalmo/\xef\xbb\xbf" "cut"), {}}},
        {"address then single NUL", QByteArray("/kalmo/cut", 11), OSCMessage{"/kalmo/cut", {}}},
        {"int argument", play + bytes({',', 'i', 0, 0, 0, 0, 0, 2}), OSCMessage{"/kalmo/play", 2.0}},
        {"junk in the address padding",
         QByteArray("/kalmo/cut\0xy", 12) + bytes({',', 'i', 0, 0, 0, 0, 0, 7}),
         OSCMessage{"/kalmo/cut", 7.0}},
        {"int with three argument bytes", play + bytes({',', 'i', 0, 0, 0, 0, 2}), OSCMessage{"/kalmo/play", {}}},
        {"tag string without NUL", play + QByteArray(",i"), OSCMessage{"/kalmo/play", {}}},
        {"int then float tags", play + bytes({',', 'i', 'f', 0, 0, 0, 0, 4, 0x40, 0x20, 0, 0}),
         OSCMessage{"/kalmo/play", 4.0}},
        {"float then int tags", play + bytes({',', 'f', 'i', 0, 0x40, 0x20, 0, 0, 0, 0, 0, 4}),
         OSCMessage{"/kalmo/play", 2.5}},
        {"string tag first", play + bytes({',', 's', 0, 0}) + padded("abc"), OSCMessage{"/kalmo/play", {}}},
        {"true tag first", play + bytes({',', 'T', 'i', 0, 0, 0, 0, 1}), OSCMessage{"/kalmo/play", {}}},
        {"only the comma", play + bytes({',', 0, 0, 0, 0, 0, 0, 1}), OSCMessage{"/kalmo/play", {}}},
        {"float NaN", play + bytes({',', 'f', 0, 0, 0x7f, 0xc0, 0, 0}), OSCMessage{"/kalmo/play", kNaN}},
        {"float infinity", play + bytes({',', 'f', 0, 0, 0x7f, 0x80, 0, 0}), OSCMessage{"/kalmo/play", kInf}},
        {"int -1", play + bytes({',', 'i', 0, 0, 0xff, 0xff, 0xff, 0xff}), OSCMessage{"/kalmo/play", -1.0}},
        {"no type tags", play, OSCMessage{"/kalmo/play", {}}},
        {"trailing arguments ignored",
         play + bytes({',', 'i', 'i', 0, 0, 0, 0, 9, 0, 0, 0, 8, 1, 2}), OSCMessage{"/kalmo/play", 9.0}},
        // A zero as the only argument, or False, is a button coming up.
        {"int zero alone", play + bytes({',', 'i', 0, 0, 0, 0, 0, 0}), OSCMessage{"/kalmo/play", 0.0, true}},
        {"float zero alone", play + bytes({',', 'f', 0, 0, 0, 0, 0, 0}), OSCMessage{"/kalmo/play", 0.0, true}},
        {"float minus zero alone", play + bytes({',', 'f', 0, 0, 0x80, 0, 0, 0}), OSCMessage{"/kalmo/play", 0.0, true}},
        {"False", play + bytes({',', 'F', 0, 0}), OSCMessage{"/kalmo/play", {}, true}},
        {"True", play + bytes({',', 'T', 0, 0}), OSCMessage{"/kalmo/play", {}, false}},
        {"zero then a second argument", play + bytes({',', 'i', 'i', 0, 0, 0, 0, 0, 0, 0, 0, 1}),
         OSCMessage{"/kalmo/play", 0.0, false}},
        {"False then an argument", play + bytes({',', 'F', 'i', 0, 0, 0, 0, 1}), OSCMessage{"/kalmo/play", {}, false}},
        {"int zero cut short", play + bytes({',', 'i', 0, 0, 0, 0}), OSCMessage{"/kalmo/play", {}, false}},
        {"float one", play + bytes({',', 'f', 0, 0, 0x3f, 0x80, 0, 0}), OSCMessage{"/kalmo/play", 1.0, false}},
        // A double or an int64 gives no value, but its zero alone comes up as the others do.
        {"double zero alone", play + bytes({',', 'd', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
         OSCMessage{"/kalmo/play", {}, true}},
        {"double minus zero alone", play + bytes({',', 'd', 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0}),
         OSCMessage{"/kalmo/play", {}, true}},
        {"int64 zero alone", play + bytes({',', 'h', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
         OSCMessage{"/kalmo/play", {}, true}},
        {"double one", play + bytes({',', 'd', 0, 0, 0x3f, 0xf0, 0, 0, 0, 0, 0, 0}),
         OSCMessage{"/kalmo/play", {}, false}},
        {"double's smallest non-zero", play + bytes({',', 'd', 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
         OSCMessage{"/kalmo/play", {}, false}},
        {"int64 one in its low word", play + bytes({',', 'h', 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
         OSCMessage{"/kalmo/play", {}, false}},
        {"int64 with only its high word set", play + bytes({',', 'h', 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}),
         OSCMessage{"/kalmo/play", {}, false}},
        {"int64 minus zero's bits", play + bytes({',', 'h', 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0}),
         OSCMessage{"/kalmo/play", {}, false}},
        {"double zero cut short", play + bytes({',', 'd', 0, 0, 0, 0, 0, 0}), OSCMessage{"/kalmo/play", {}, false}},
        {"int64 zero then a second argument", play + bytes({',', 'h', 'i', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
         OSCMessage{"/kalmo/play", {}, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(OSCReceiver::parse(c.datagram), c.expected) << c.what;
}

TEST(OSCFormat, EncodesIntegerMessagesByteForByte) {
    const QByteArray m = OSCReceiver::encodeMessage("/kalmo/state/program", 3);
    // The address has 20 bytes, already a multiple of four, but still needs its terminator, so
    // four NULs follow: 20 + 4, then 4 for the tags and 4 for the int, make 32.
    ASSERT_EQ(m.size(), 32);
    EXPECT_EQ(m.left(20), QByteArray("/kalmo/state/program"));
    EXPECT_EQ(m.mid(20), bytes({0, 0, 0, 0, ',', 'i', 0, 0, 0, 0, 0, 3}));
    // A negative int travels as 32-bit two's complement, so -1 is four 0xff bytes.
    EXPECT_EQ(OSCReceiver::encodeMessage("/a", -1).right(4), bytes({0xff, 0xff, 0xff, 0xff}));
    // What we write, we read back.
    EXPECT_EQ(OSCReceiver::parse(OSCReceiver::encodeMessage("/kalmo/x", -123456)),
              (OSCMessage{"/kalmo/x", -123456.0}));
}

TEST(OSCFormat, StringsArePaddedByTheirByteLength) {
    // At least one NUL ends a string, and more follow up to a multiple of four: 0 bytes become 4,
    // 3 become 4, and 4 become 8.
    EXPECT_EQ(padded(""), QByteArray(4, '\0'));
    EXPECT_EQ(padded("abc").size(), 4);
    EXPECT_EQ(padded("abcd").size(), 8);
    EXPECT_EQ(padded("é").size(), 4) << "2 UTF-8 bytes + 2 NUL";
    EXPECT_EQ(padded("ééé").size(), 8) << "6 bytes, padded by byte count, not character count";
    // Each part is padded on its own: 24 bytes of address, 4 of tags and 8 of text.
    const QByteArray m = OSCReceiver::encodeStringMessage("/kalmo/musictrackname/1", "Intro");
    EXPECT_EQ(m, padded("/kalmo/musictrackname/1") + padded(",s") + padded("Intro"));
}

TEST(OSCFormat, CommandIndexRule) {
    struct Case {
        QStringList components;
        std::optional<double> value;
        std::optional<std::int64_t> expected;
    };
    // A third path component wins over the argument, 3 over 5.0, and if it is no integer there is
    // no index, with no fallback to the argument. Text may carry a sign but no space or fraction,
    // and must fit 64 bits. An argument is rounded with halves away from zero, 2.5 to 3 and -0.5
    // to -1. NaN, infinity and 1e19, beyond the int64 limit of about 9.2e18, give no index, as
    // converting them would be undefined. A fourth component is ignored.
    const std::vector<Case> cases = {
        {{"kalmo", "play", "3"}, std::nullopt, 3},
        {{"kalmo", "play"}, 3.0, 3},
        {{"kalmo", "play"}, 2.6, 3},
        {{"kalmo", "play"}, 2.5, 3},
        {{"kalmo", "play"}, 2.4, 2},
        {{"kalmo", "play"}, -0.5, -1},
        {{"kalmo", "play", "3"}, 5.0, 3},
        {{"kalmo", "play", "x"}, 3.0, std::nullopt},
        {{"kalmo", "play"}, std::nullopt, std::nullopt},
        {{"kalmo", "play", "+3"}, std::nullopt, 3},
        {{"kalmo", "play", "-2"}, std::nullopt, -2},
        {{"kalmo", "play", "3", "extra"}, std::nullopt, 3},
        {{"kalmo", "play", "0.5"}, std::nullopt, std::nullopt},
        {{"kalmo", "play", "+"}, std::nullopt, std::nullopt},
        {{"kalmo", "play", " 3"}, std::nullopt, std::nullopt},
        {{"kalmo", "play", "-9223372036854775808"}, std::nullopt, INT64_MIN},
        {{"kalmo", "play", "9223372036854775807"}, std::nullopt, INT64_MAX},
        {{"kalmo", "play", "9223372036854775808"}, std::nullopt, std::nullopt},
        {{"kalmo", "play"}, kNaN, std::nullopt},
        {{"kalmo", "play"}, kInf, std::nullopt},
        {{"kalmo", "play"}, 1e19, std::nullopt},
        {{"kalmo"}, 3.0, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OSCReceiver::commandIndex(c.components, c.value), c.expected)
            << c.components.join('/').toStdString();
}
