#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kalmo {

// A box type from its four characters ("moov").
constexpr std::uint32_t fourcc(const char (&s)[5]) {
    return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
           (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

// Big-endian writing of the boxes of a movie file into memory: values of 1 to 8 bytes,
// raw bytes, and boxes whose 32-bit size is filled in when they end.
class MovieBoxWriter {
public:
    std::vector<std::uint8_t> bytes;

    void put(std::uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void u8(std::uint8_t v) { put(v, 1); }
    void u16(std::uint16_t v) { put(v, 2); }
    void u32(std::uint32_t v) { put(v, 4); }
    void u64(std::uint64_t v) { put(v, 8); }
    void raw(const std::vector<std::uint8_t>& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
    void raw(const std::uint8_t* b, std::size_t n) { bytes.insert(bytes.end(), b, b + n); }
    // A box begins: its size (filled in by end()) and type. Returns where it begins.
    std::size_t begin(std::uint32_t type) {
        const std::size_t at = bytes.size();
        u32(0);
        u32(type);
        return at;
    }
    void end(std::size_t at) {
        const auto size = static_cast<std::uint32_t>(bytes.size() - at);
        for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * (3 - i)));
    }
    // A full box's version and flags, as the payload of one begins.
    void fullHeader(std::uint8_t version, std::uint32_t flags = 0) {
        u8(version);
        put(flags, 3);
    }
};

} // namespace kalmo
