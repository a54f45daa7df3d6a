#pragma once

#include <array>
#include <cstddef>

namespace kalmo {

// The readers that drain an audio source's collected buffers. Each has its own queue
// in every source, so no reader takes buffers that another one needed.
enum class AudioConsumer { networkOutputs, recording, stream, cue };

constexpr std::size_t audioConsumerCount = 4;
constexpr std::array<AudioConsumer, audioConsumerCount> allAudioConsumers{
    AudioConsumer::networkOutputs, AudioConsumer::recording, AudioConsumer::stream,
    AudioConsumer::cue};

} // namespace kalmo
