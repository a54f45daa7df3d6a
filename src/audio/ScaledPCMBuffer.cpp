/*
 * Applies a gain to PCM audio without writing to the caller's buffer, and copies only when the
 * gain is not 1.
 */
#include "audio/ScaledPCMBuffer.h"

namespace kalmo {

AudioBufferPtr scaledPCMBuffer(const AudioBufferPtr& buffer, float gain) {
    if (!buffer || gain == 1.0f) return buffer;
    // The copy keeps the sequence number, by which FreshAudioBuffers knows it as the same audio.
    auto out = AudioBuffer::make(buffer->sampleRate(), buffer->channelCount(), buffer->frameCount(),
                                 buffer->sequence());
    if (!out) return nullptr;
    out->timestamp = buffer->timestamp;
    for (int c = 0; c < buffer->channelCount(); ++c) {
        const float* in = buffer->channel(c);
        float* o = out->channel(c);
        for (int i = 0; i < buffer->frameCount(); ++i) o[i] = in[i] * gain;
    }
    return out;
}

} // namespace kalmo
