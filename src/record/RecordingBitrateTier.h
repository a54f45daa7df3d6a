#pragma once

#include "model/CanvasMode.h"
#include "model/Dual4KOutputResolution.h"
#include "model/EnumText.h"

#include <cstdint>

namespace kalmo {

// How generously H.264 and H.265 recordings are given bits.
enum class RecordingBitrateTier { low, standard, high };

template <>
struct EnumInfo<RecordingBitrateTier> {
    static constexpr bool listed = true;
    static constexpr bool hasLabel = true;
    static constexpr std::array<EnumEntry<RecordingBitrateTier>, 3> entries{{
        {RecordingBitrateTier::low, "low", "Low (smaller files)"},
        {RecordingBitrateTier::standard, "standard", "Standard"},
        {RecordingBitrateTier::high, "high", "High (larger files)"},
    }};
};

// Bits per pixel of one frame at 30 frames per second: 0.07, 0.12 or 0.20.
double bitrateFactor(RecordingBitrateTier tier);

// The average video bit rate of a recording, in bits per second: the canvas's pixel
// count (halved on each side for a 2 x 4K canvas recorded at standard 4K) times the
// tier's factor times 30, truncated. The show's frame rate does not enter it.
std::int64_t recordingBitRate(CanvasMode canvas, Dual4KOutputResolution dual4KResolution,
                              RecordingBitrateTier tier);

} // namespace kalmo
