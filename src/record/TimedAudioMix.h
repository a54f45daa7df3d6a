#pragma once

#include "audio/AudioConverter.h"
#include "audio/DriftSteeredConverter.h"
#include "core/AudioBuffer.h"

#include <QUuid>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kalmo {

// Mixes sources that hand over sound in blocks of any length, at any moment, into one
// unbroken run of samples on the recording's clock, so that the sound's time is its
// sample count and never goes back or repeats. A source's sound is placed where it
// belongs: right after its previous sound while it keeps pace with the clock, or, when
// it is new, or has fallen behind or run ahead of the clock by more than the
// tolerance, where it is heard: from its timestamp on when it carries one (a media
// file's sound, stamped by its player) and comes in time for it, else ending at the
// moment of arrival, or starting there for a source that hands its sound over as it
// begins (a gap is silence; sound that ran ahead is let go). Unstamped sound (a live
// source: an audio device, a network source) is held to the clock: the slow drift of
// its device's clock is taken up by stretching its sound a little (see
// DriftSteeredConverter), so it stays where its arrivals put it without a sample lost
// or silence put in; sound that jumps away from its arrivals (a stall, a device
// restarted, a path grown slower) is moved there once, and every such move is a
// correction (see keepNearArrival). Sound in another rate or channel layout is
// converted to the mix's format. The run lags the clock by a cushion, so sound that
// arrives a little late still finds its place; the sum of the sources is clamped to
// [-1, 1] once, so the order of the sources does not matter. One thread at a time.
class TimedAudioMix {
public:
    static constexpr double defaultCushionSeconds = 0.3;
    static constexpr double defaultToleranceSeconds = 0.75;
    // How far stamped sound may stray from its stamp before it is placed anew.
    static constexpr double stampToleranceSeconds = 0.01;
    // A source that handed over nothing for this long is forgotten.
    static constexpr double idleSourceSeconds = 5.0;
    // Unstamped sound is judged over this much of its arrivals at a time, and moved when it
    // typically lands further than the limit from where it arrives (see keepNearArrival);
    // the first such stretch after it is placed that lies within the limit sets where the
    // steering holds it.
    static constexpr double leadWindowSeconds = 1.0;
    static constexpr double leadLimitSeconds = 0.02;
    // Once a live source's sound is steered to where it lies against its arrivals, the
    // steering takes back whatever strays less than this; only a shift beyond it is a
    // jump, moved at once. Real devices' deliveries swing that far and back: a capture
    // held up by tens of milliseconds that the device then keeps, later made up, with
    // not a sample lost.
    static constexpr double liveJumpLimitSeconds = 0.08;
    // Unstamped sound that lands later than it arrives, by more than lateLimitSeconds and
    // by about as much at every hand-over for this long, is moved at once (see
    // keepNearArrival).
    static constexpr double lateRunSeconds = 0.25;
    static constexpr double lateLimitSeconds = 0.005;

    TimedAudioMix(double sampleRate, int channelCount, double cushionSeconds = defaultCushionSeconds,
                  double toleranceSeconds = defaultToleranceSeconds);
    ~TimedAudioMix();
    TimedAudioMix(const TimedAudioMix&) = delete;
    TimedAudioMix& operator=(const TimedAudioMix&) = delete;

    double sampleRate() const { return sampleRate_; }
    int channelCount() const { return channelCount_; }

    // What the moment unstamped sound arrives marks: the end of its sound (a source that
    // hands over what it has just captured) or its start (a source that hands each block
    // over as the block begins to be heard).
    enum class Arrival { endsSound, startsSound };

    // The blocks `source` handed over by clock time `now` (seconds since the recording
    // started), oldest first. `hostTimeAtZero` is the scheduler's time at which the
    // clock read zero; with it, stamped blocks are placed by their timestamps. `arrived`:
    // the clock time at which the newest block was handed over, where known (else `now`).
    void add(const QUuid& source, const std::vector<AudioBufferPtr>& blocks, double now,
             std::optional<double> hostTimeAtZero = std::nullopt, Arrival marks = Arrival::endsSound,
             std::optional<double> arrived = std::nullopt);

    struct Block {
        AudioBufferPtr buffer;
        // The first sample's place on the recording's timeline, in samples.
        std::int64_t position = 0;
    };
    // The mix from the end of the previous block up to `now` minus the cushion, or up to
    // the end of all sound handed over with `flush`. None before the first sound and
    // when there is nothing new; silence where no source has sound.
    std::optional<Block> take(double now, bool flush = false);

    // A move of a live (unstamped) source's sound that was already placed: by `frames`
    // samples later (silence put in) or, when negative, earlier (sound let go).
    struct Correction {
        QUuid source;
        std::int64_t frames = 0;
        double at = 0;  // clock time
    };
    // The corrections made since the previous call, oldest first.
    std::vector<Correction> takeCorrections();
    // All corrections since the mix began, and the silence and the sound they came to.
    struct CorrectionTotals {
        std::int64_t count = 0;
        std::int64_t silenceFrames = 0;
        std::int64_t droppedFrames = 0;
        bool operator==(const CorrectionTotals&) const = default;
    };
    const CorrectionTotals& correctionTotals() const { return totals_; }
    // The stretch that the steering has learnt a source's drift calls for (output frames
    // per input frame minus 1; what it gives now swings a little about it); 0 for a
    // source it does not steer.
    double learntDrift(const QUuid& source) const;
    // The source's sound is left out of the mix for now (muted, or off Program): when it
    // comes back, it is placed afresh where it arrives, which is no correction.
    void rest(const QUuid& source);

    // Whether any sound was ever handed over.
    bool hasStarted() const { return started_; }
    // The place of the next sample the mix gives out; 0 before the first block.
    std::int64_t position() const { return written_.value_or(0); }
    // Samples (per channel) handed over and not yet given out, over all sources.
    std::int64_t heldFrames() const;

private:
    struct Source {
        std::unique_ptr<AudioConverter> converter;
        // Unstamped sound goes through this one, which takes up its device's drift.
        std::unique_ptr<DriftSteeredConverter> steered;
        // Where the steering holds the end of its sound against its arrivals (samples);
        // none until a first stretch of arrivals after it was placed set it.
        std::optional<std::int64_t> aim;
        bool resting = false;
        std::vector<std::vector<float>> samples;  // one run per channel
        std::int64_t head = 0;                    // place of the runs' first sample
        bool placed = false;
        double lastAdd = 0;
        // How far the end of its sound lay past its arrival at each hand-over since
        // `leadsSince`, and the median of the second before when it was beyond the limit.
        std::vector<std::int64_t> leads;
        double leadsSince = 0;
        std::optional<std::int64_t> offBefore;
        // Hand-overs in a row whose sound lay later than their arrival, by about as much:
        // since when, and the least and the most of it.
        std::optional<double> lateSince;
        std::int64_t lateLeast = 0;
        std::int64_t lateMost = 0;
        std::int64_t length() const { return samples.empty() ? 0 : static_cast<std::int64_t>(samples[0].size()); }
    };
    void dropFront(Source& source, std::int64_t count);
    void keepNearArrival(const QUuid& id, Source& source, std::int64_t arrival, double now);
    // Unstamped sound was moved by `frames` (positive: later).
    void corrected(const QUuid& id, std::int64_t frames, double now);

    const double sampleRate_;
    const int channelCount_;
    const std::int64_t cushion_;
    const std::int64_t tolerance_;
    const std::int64_t leadLimit_;
    const std::int64_t liveJumpLimit_;
    const std::int64_t lateLimit_;
    std::map<QUuid, Source> sources_;
    std::optional<std::int64_t> written_;
    bool started_ = false;
    std::vector<Correction> corrections_;
    CorrectionTotals totals_;
};

} // namespace kalmo
