#pragma once

#include "platform/NetworkLimits.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

// Records and choices of the NDI layer: what the finder lists, what a receiver is made
// with and hands out, what a sender takes.
namespace kalmo::ndi {

// What one capture call filled.
enum class FrameType { none = 0, video = 1, audio = 2, metadata = 3, error = 4, statusChange = 100 };

// How much of a source a receiver asks for.
enum class Bandwidth : std::int32_t { metadataOnly = -10, lowest = 0, audioOnly = 10, highest = 100 };

// Pixel layout a receiver wants: 4 bytes a pixel, BGRA when the source has alpha, else BGRX.
enum class ColorFormat : std::int32_t { bgrxBgra = 0 };

enum class FrameFormat : std::int32_t { progressive = 1 };

inline constexpr std::uint32_t fourCCBGRA = fourCC("BGRA");
inline constexpr std::uint32_t fourCCBGRX = fourCC("BGRX");
inline constexpr std::uint32_t fourCCH264 = fourCC("H264");

// The timecode value that asks the layer to make one up.
inline constexpr std::int64_t timecodeSynthesize = std::numeric_limits<std::int64_t>::max();

// One video frame. Sending: `data` holds yres rows of lineStrideBytes, read during the
// call only. Received: `data` stays readable (dataSizeBytes of it) until the frame is
// freed; frameRateN/frameRateD are the sender's exact rate.
struct VideoFrame {
    int xres = 0;
    int yres = 0;
    std::uint32_t fourCC = 0;
    int frameRateN = 0;
    int frameRateD = 0;
    float pictureAspectRatio = 0.0f;
    FrameFormat frameFormatType = FrameFormat::progressive;
    std::int64_t timecode = 0;
    const std::uint8_t* data = nullptr;
    int lineStrideBytes = 0;
    std::size_t dataSizeBytes = 0;
    std::int64_t timestamp = 0;
    // Keeps a received frame's bytes alive; cleared when the frame is freed.
    std::shared_ptr<const void> hold;

    bool operator==(const VideoFrame&) const = default;
};

// One block of audio: 32-bit float, one plane per channel, plane c starting
// c x channelStrideBytes after `data`.
struct AudioFrame {
    int sampleRate = 0;
    int channelCount = 0;
    int samplesPerChannel = 0;
    std::int64_t timecode = 0;
    const float* data = nullptr;
    int channelStrideBytes = 0;
    std::size_t dataSizeBytes = 0;
    std::int64_t timestamp = 0;
    std::shared_ptr<const void> hold;

    bool operator==(const AudioFrame&) const = default;
};

struct Tally {
    bool onProgram = false;
    bool onPreview = false;
    bool operator==(const Tally&) const = default;
};

// A source as the finder lists it: its full name "MACHINE (name)" and an address.
struct Source {
    std::string ndiName;
    std::string urlAddress;
    bool operator==(const Source&) const = default;
};

struct FinderSettings {
    bool showLocalSources = true;
    std::string groups;        // empty: the default groups
    std::string extraIps;      // empty: none
    bool operator==(const FinderSettings&) const = default;
};

struct ReceiverSettings {
    std::string sourceName;    // the source's full name
    std::string urlAddress;    // empty: found by name
    ColorFormat colorFormat = ColorFormat::bgrxBgra;
    Bandwidth bandwidth = Bandwidth::highest;
    bool allowVideoFields = false;
    std::string receiverName;  // empty: none
    bool operator==(const ReceiverSettings&) const = default;
};

struct SenderSettings {
    std::string name;          // published as "MACHINE (name)"
    std::string groups;        // empty: the default groups
    bool clockVideo = false;
    bool clockAudio = false;
    bool operator==(const SenderSettings&) const = default;
};

// One piece of a compressed frame handed to a scatter send.
struct ScatterBlock {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    bool operator==(const ScatterBlock&) const = default;
};

// The header that starts every compressed video packet, native byte order.
struct CompressedPacketHeader {
    static constexpr std::uint32_t byteSize = 44;
    std::uint32_t version = byteSize;
    std::uint32_t fourCC = fourCCH264;
    std::int64_t pts = 0;
    std::int64_t dts = 0;
    std::uint64_t reserved = 0;
    std::uint32_t flags = 0;          // 1: key frame
    std::uint32_t dataSize = 0;
    std::uint32_t extraDataSize = 0;

    // The header's 44 bytes at `bytes`.
    static CompressedPacketHeader read(const void* bytes) {
        const auto* p = static_cast<const unsigned char*>(bytes);
        CompressedPacketHeader h;
        std::memcpy(&h.version, p + 0, 4);
        std::memcpy(&h.fourCC, p + 4, 4);
        std::memcpy(&h.pts, p + 8, 8);
        std::memcpy(&h.dts, p + 16, 8);
        std::memcpy(&h.reserved, p + 24, 8);
        std::memcpy(&h.flags, p + 32, 4);
        std::memcpy(&h.dataSize, p + 36, 4);
        std::memcpy(&h.extraDataSize, p + 40, 4);
        return h;
    }
    // Writes the header's 44 bytes to `bytes`.
    void write(void* bytes) const {
        auto* p = static_cast<unsigned char*>(bytes);
        std::memcpy(p + 0, &version, 4);
        std::memcpy(p + 4, &fourCC, 4);
        std::memcpy(p + 8, &pts, 8);
        std::memcpy(p + 16, &dts, 8);
        std::memcpy(p + 24, &reserved, 8);
        std::memcpy(p + 32, &flags, 4);
        std::memcpy(p + 36, &dataSize, 4);
        std::memcpy(p + 40, &extraDataSize, 4);
    }
    bool operator==(const CompressedPacketHeader&) const = default;
};

} // namespace kalmo::ndi
