#pragma once

#include "audio/AudioConverter.h"
#include "core/AudioBuffer.h"
#include "sources/AudioConsumer.h"

#include <QUuid>
#include <map>
#include <memory>
#include <vector>

namespace kalmo {

class MixerState;
class RecordableAudioSource;

// One buffer of Program audio per call: every source that makes up Program audio now
// (the member inputs, then the standalone contributors such as the music player), each
// drained from its own queue for this mixer's consumer, converted to 48 kHz stereo,
// joined, scaled by its smoothed fader gain, and summed; the sum is clamped to [-1, 1]
// once, so the result does not depend on the order of the sources. Main thread.
class ProgramAudioMixer {
public:
    static constexpr double outputRate = 48000.0;
    static constexpr int outputChannels = 2;

    explicit ProgramAudioMixer(AudioConsumer consumer = AudioConsumer::networkOutputs);
    ~ProgramAudioMixer();

    // Null when no source delivered audio since the previous call. `now` is the
    // scheduler's time, for the fader smoothing.
    AudioBufferPtr makeProgramAudio(MixerState& mixer, double now);

    // The buffers one after another; those whose rate or channel count differ from the
    // first one's are left out. Null for an empty list; a list of one gives its buffer.
    static AudioBufferPtr concatenateBuffers(const std::vector<AudioBufferPtr>& buffers);
    // The sum of buffers of one format, clamped once; as long as the longest. Buffers of
    // another format are left out. A list of one gives its buffer.
    static AudioBufferPtr mixBuffers(const std::vector<AudioBufferPtr>& buffers);

    AudioConsumer consumer() const { return consumer_; }

private:
    AudioBufferPtr take(const QUuid& id, RecordableAudioSource& source, MixerState& mixer, double now);

    const AudioConsumer consumer_;
    // One converter per source, so each keeps its resampling state from call to call.
    std::map<QUuid, std::unique_ptr<AudioConverter>> converters_;
};

} // namespace kalmo
