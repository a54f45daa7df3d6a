#pragma once

#include <cstddef>
#include <iterator>
#include <cstdint>
#include <optional>
#include <vector>

namespace kalmo {

// One AAC frame of silence in a stream's own configuration, made from the stream's
// AudioSpecificConfig (the decoder-specific information of its track): a raw data
// block with one element per element of the channel configuration (single channels,
// channel pairs and the LFE channel, in the standard order and instance tags), each an
// individual channel stream with no scale-factor band (every spectral value zero), then
// the end element. It decodes to `samplesPerFrame` sample frames of silence, needs no
// state of the encoder, and a decoder reads it in place of any frame of the stream.
//
// Made for the object types whose frame is that syntax (AAC Main, LC and LTP) with a
// channel configuration of 1 to 7, without SBR or PS; none for anything else (a program
// config element, an extension the frame would have to carry, a configuration that
// cannot be read). Reads at most the bytes it is given.
class SilentAACFrame {
public:
    static std::optional<SilentAACFrame> fromConfig(const std::uint8_t* config, std::size_t size);

    std::vector<std::uint8_t> bytes;
    std::uint32_t sampleRate = 0;
    std::uint32_t samplesPerFrame = 0;  // 1024, or 960 for the short frame length
};

} // namespace kalmo
