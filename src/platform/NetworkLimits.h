#pragma once

#include <cstddef>
#include <cstdint>

namespace kalmo {

// Bounds on every size that arrives from the network. A frame outside them is dropped
// before anything is allocated or copied for it.
struct NetworkLimits {
    // Widest and tallest picture accepted (an 8K frame fits).
    static constexpr int maxVideoExtent = 8192;
    // Widest row accepted, padding included.
    static constexpr int maxLineStride = maxVideoExtent * 4 * 2;
    static constexpr int maxAudioChannels = 64;
    // More than one second at the highest rate below.
    static constexpr int maxAudioSamples = 1 << 16;
    static constexpr int minSampleRate = 1000;
    static constexpr int maxSampleRate = 384000;
    // Longest source name or address, in bytes.
    static constexpr std::size_t maxNameBytes = 255;
    // Largest compressed video packet.
    static constexpr std::size_t maxCompressedBytes = 64u << 20;
    // Frames waiting in one receiver before the oldest is dropped.
    static constexpr std::size_t maxQueuedVideo = 4;
    static constexpr std::size_t maxQueuedAudio = 64;
};

// A four-character code as the network layers store it: first character in the low byte.
constexpr std::uint32_t fourCC(const char (&code)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[3])) << 24;
}

} // namespace kalmo
