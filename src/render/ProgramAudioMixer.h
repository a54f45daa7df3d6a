#pragma once

#include "audio/AudioConverter.h"
#include "audio/DriftSteeredConverter.h"
#include "core/AudioBuffer.h"
#include "sources/AudioConsumer.h"

#include <QUuid>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kalmo {

class MixerState;
class RecordableAudioSource;

// One buffer of Program audio per call, made at the caller's clock: each call gives out
// the sound due by the clock since the previous call, so the output is as long as the
// time that passed. Every source that makes up Program audio now (the member inputs,
// then the standalone contributors such as the music player) is drained from its own
// queue for this mixer's consumer, converted to 48 kHz stereo, and read from a FIFO of
// its own, so sources that deliver in uneven blocks each fill their whole part of every
// call and none gets silence where it delivered sound. A live source (unstamped sound,
// from a device that keeps its own clock) is read once its FIFO holds a call's sound and
// cushionSeconds more, and is held to the caller's clock by stretching its sound a
// little (DriftSteeredConverter), steered by its FIFO's level against the level it
// settled at. Stamped sound keeps the show's clock already: while no live source plays, it
// goes out whole as it comes, in its players' own pieces; beside a live one it is read at
// the clock too, what came early waiting for the next call. A source that ran dry (stopped, stalled longer
// than its cushion) gives silence, and a live one gathers its cushion again; one that
// piled up beyond maxHeldSeconds loses its oldest sound down to its aim: each is a
// one-off jump, logged with its length. The parts, scaled by each source's smoothed
// fader gain, are summed and clamped to [-1, 1] once, so the result does not depend on
// the order of the sources. Main thread.
class ProgramAudioMixer {
public:
    static constexpr double outputRate = 48000.0;
    static constexpr int outputChannels = 2;

    explicit ProgramAudioMixer(AudioConsumer consumer = AudioConsumer::networkOutputs);
    ~ProgramAudioMixer();

    // How much sound a source gathers beyond a tick's before it is read: it covers
    // uneven delivery (blocks of up to a few tens of milliseconds, ticks a little late).
    static constexpr double cushionSeconds = 0.040;
    // A FIFO holding more than this after a read has piled up (a burst after a stall):
    // its oldest sound is let go down to its aim.
    static constexpr double maxHeldSeconds = 0.25;
    // A live source's aim is its mean level over this long of reads.
    static constexpr double aimSeconds = 1.0;

    // The sound due by the clock since the previous call (`now`, the scheduler's time,
    // rising; the clock starts with the first sound, which goes out at once). Null when no source
    // gave sound for this call. A buffer's timestamp is the moment its first frame was
    // heard when a stamped source gave to it, else 0.
    AudioBufferPtr makeProgramAudio(MixerState& mixer, double now);
    // How long the live sources' sound waits in their FIFOs after the last call: the
    // latency the clocked read adds (the longest of them), in seconds.
    double heldSeconds() const { return held_; }
    // Runs dry and pile-ups corrected so far.
    std::uint64_t jumpCount() const { return jumps_; }

    // The buffers one after another; those whose rate or channel count differ from the
    // first one's are left out. Null for an empty list; a list of one gives its buffer.
    static AudioBufferPtr concatenateBuffers(const std::vector<AudioBufferPtr>& buffers);
    // The sum of buffers of one format, clamped once; as long as the longest. Buffers of
    // another format are left out. A list of one gives its buffer.
    static AudioBufferPtr mixBuffers(const std::vector<AudioBufferPtr>& buffers);

    AudioConsumer consumer() const { return consumer_; }

private:
    // One source's way in: its converter (keeping its resampling state from call to
    // call) and its FIFO, in the output format.
    struct Lane {
        std::unique_ptr<AudioConverter> plain;            // stamped sound
        std::unique_ptr<DriftSteeredConverter> steered;   // live sound
        bool live = false;
        std::deque<float> left, right;
        // When the first queued frame was heard (stamped sound), 0 when unknown.
        double headHeard = 0;
        bool waiting = true;
        std::optional<double> aim;
        double levelSum = 0;
        std::int64_t levelCount = 0;
        std::int64_t readSincePlay = 0;
    };
    void fill(Lane& lane, RecordableAudioSource& source);
    // This call's part of the source: `due` frames, silence where its FIFO has none,
    // stamped with when its first frame was heard where that is known; null when it
    // gives nothing.
    AudioBufferPtr take(const QUuid& id, Lane& lane, MixerState& mixer, double now, int due);
    // All the source has gathered, as it came (stamped sound while no live source plays).
    AudioBufferPtr takeAll(const QUuid& id, Lane& lane, MixerState& mixer, double now);

    const AudioConsumer consumer_;
    std::map<QUuid, Lane> lanes_;
    // The clock: where it started, and the frames given out since.
    std::optional<double> clockStart_;
    std::int64_t given_ = 0;
    std::uint64_t jumps_ = 0;
    double held_ = 0;
};

} // namespace kalmo
