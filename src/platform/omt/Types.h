#pragma once

#include "platform/NetworkLimits.h"

#include <cstdint>
#include <memory>
#include <string>

// Records and choices of the OMT layer.
namespace kalmo::omt {

enum class FrameType : int { none = 0, metadata = 1, video = 2, audio = 4 };

// A set of frame types, as a receiver asks for them: video | audio is 6.
using FrameTypes = int;
constexpr FrameTypes operator|(FrameType a, FrameType b) { return static_cast<int>(a) | static_cast<int>(b); }
constexpr bool contains(FrameTypes set, FrameType t) { return (set & static_cast<int>(t)) != 0; }

enum class PreferredVideoFormat : int { bgra = 2 };

enum class ReceiveFlags : int { none = 0 };

// The quality a receiver suggests to its sender.
enum class Quality : std::uint32_t { defaultQuality = 0, medium = 50, high = 100 };

inline constexpr std::uint32_t codecBGRA = fourCC("BGRA");
// Planar 32-bit float audio, the planes one after another.
inline constexpr std::uint32_t codecFPA1 = fourCC("FPA1");

// One video or audio frame. Video: height rows of `stride` bytes, BGRA. Audio:
// channels planes of samplesPerChannel floats, plane c at c x samplesPerChannel.
// `dataLength` is the number of bytes readable at `data`. A received frame stays valid
// until the next receive on the same receiver.
struct MediaFrame {
    FrameType type = FrameType::none;
    std::int64_t timestamp = 0;  // 100 ns units since 1 January 1970
    std::uint32_t codec = 0;
    int width = 0;
    int height = 0;
    int stride = 0;
    int flags = 0;
    int frameRateN = 0;
    int frameRateD = 0;
    float aspectRatio = 0.0f;
    int colorSpace = 0;
    int sampleRate = 0;
    int channels = 0;
    int samplesPerChannel = 0;
    const void* data = nullptr;
    int dataLength = 0;

    bool operator==(const MediaFrame&) const = default;
};

// Tally as a receiver reports it: 0 or 1 each.
struct Tally {
    int preview = 0;
    int program = 0;
    bool operator==(const Tally&) const = default;
};

} // namespace kalmo::omt
