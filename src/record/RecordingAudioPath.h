#pragma once

#include "core/FrameLosses.h"
#include "record/TimedAudioMix.h"
#include "sources/AudioConsumer.h"

#include <QUuid>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kalmo {

class MixerState;

// The sound of a running recording, gathered once per tick of its clock: every source
// that buffers sound is drained of what it collected for the recording (muted inputs
// and inputs that feed no file too, so nothing piles up), each source that matters is
// given its smoothed fader gain once, and the sound goes into the Program mix (48 kHz
// stereo, the Program audio sources) and into one mix per ISO input (its own sound in
// its own format, none while muted). Main thread.
class RecordingAudioPath {
public:
    // Program sound missing for this long is worth a line in the log (once, until it
    // comes back); a source that delivers in bursts misses many a single tick.
    static constexpr double silenceWorthLogging = 1.0;
    static constexpr double programRate = 48000.0;
    static constexpr int programChannels = 2;

    // How far the mixes have given their sound out by `clock`: they lag it by their
    // cushion, so that sound that arrives a little late still finds its place.
    static double givenOutBy(double clock) { return clock - TimedAudioMix::defaultCushionSeconds; }

    // The stream gathers its own sound the same way, from its own queues.
    explicit RecordingAudioPath(AudioConsumer consumer = AudioConsumer::recording);
    ~RecordingAudioPath();

    // Throws away what every source buffered for the recording, so that no sound from
    // before a start reaches it.
    static void discardBuffered(MixerState& mixer, AudioConsumer consumer = AudioConsumer::recording);

    // Forgets the mixes and the one-time log flags; called when a recording starts.
    void reset();
    // One tick: `now` is the scheduler's time (for the fader smoothing and to place
    // stamped sound), `clock` the seconds since the recording started; `isoInputIDs`
    // are the inputs with an open ISO file. The Program mix is made only with
    // `program` (a file or the stream takes it); otherwise the Program sources' sound
    // is drained and let go, so nothing piles up.
    void gather(MixerState& mixer, double now, double clock, const std::vector<QUuid>& isoInputIDs,
                bool program = true);
    // The format of the Program mix once any sound reached it, and of an ISO input's.
    std::optional<std::pair<double, int>> programFormat() const;
    std::optional<std::pair<double, int>> isoFormat(const QUuid& inputID) const;
    // The Program mix up to the clock (all of it with `flush`).
    std::optional<TimedAudioMix::Block> takeProgram(double clock, bool flush = false);
    // Samples (per channel) gathered and not yet taken, over every mix.
    std::int64_t heldFrames() const;
    // An ISO input's sound up to the clock; none before its first sound.
    std::optional<TimedAudioMix::Block> takeISO(const QUuid& inputID, double clock, bool flush = false);
    // The breaks in live sound (silence put in, sound let go) since the recording began,
    // over the Program mix and every ISO mix, written into `losses`. Each is logged once,
    // with its length, as it happens.
    void countSoundBreaks(FrameLosses& losses) const;
    // The mixes themselves, for reading what they did.
    const TimedAudioMix& programMix() const { return *program_; }

private:
    void logCorrections(MixerState& mixer, TimedAudioMix& mix, const QString& where);

    const AudioConsumer consumer_;
    std::unique_ptr<TimedAudioMix> program_;
    std::map<QUuid, std::unique_ptr<TimedAudioMix>> iso_;
    bool hasLoggedFirstProgramAudio_ = false;
    bool hasHadProgramAudioContributor_ = false;
    bool hasLoggedContributorsWentEmpty_ = false;
    double lastProgramAudioClock_ = 0;
};

} // namespace kalmo
