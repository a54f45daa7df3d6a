/*
 * Collects the sound of one consumer, tick by tick, into a Program mix and one mix per ISO input,
 * from which the blocks to write are taken. Each gather drains the sources, advances the fader
 * gains, then feeds or rests the mixes. The take methods read the same mixes on the recording's
 * clock, so a tick's sound has to be gathered before it can be taken. A reset starts a new
 * timeline, and the ISO mixes then come back one by one as their inputs deliver.
 */
#include "record/RecordingAudioPath.h"

#include "audio/ScaledPCMBuffer.h"
#include "core/Log.h"
#include "mixer/MixerState.h"
#include "mixer/ProgramAudioMembership.h"
#include "sources/RecordableAudioSource.h"

#include <algorithm>
#include <cmath>

namespace kalmo {

namespace {
const QLoggingCategory& category(AudioConsumer consumer) {
    return logCategory(consumer == AudioConsumer::stream ? "RTMPStream" : "RecordingManager");
}

QString formatText(const AudioBuffer& b) {
    return QStringLiteral("%1 Hz, %2 ch, float32").arg(b.sampleRate()).arg(b.channelCount());
}
} // namespace

RecordingAudioPath::RecordingAudioPath(AudioConsumer consumer) : consumer_(consumer) { reset(); }
RecordingAudioPath::~RecordingAudioPath() = default;

// Drains with the consumer given here, which has to be the one the path later gathers with, since
// sound is buffered per consumer.
void RecordingAudioPath::discardBuffered(MixerState& mixer, AudioConsumer consumer) {
    for (const InputRef& input : mixer.inputs())
        if (auto* source = dynamic_cast<RecordableAudioSource*>(input->base().get()))
            source->drainAudioBuffers(consumer);
    for (const auto& contributor : mixer.standaloneAudioContributors())
        if (contributor.source) contributor.source->drainAudioBuffers(consumer);
}

void RecordingAudioPath::reset() {
    // Only the Program mix has a fixed format and can be built at once. The ISO mixes wait for a
    // first block to tell them theirs.
    program_ = std::make_unique<TimedAudioMix>(programRate, programChannels);
    iso_.clear();
    hasLoggedFirstProgramAudio_ = false;
    hasHadProgramAudioContributor_ = false;
    hasLoggedContributorsWentEmpty_ = false;
    lastProgramAudioClock_ = 0;
}

void RecordingAudioPath::gather(MixerState& mixer, double now, double clock, const std::vector<QUuid>& isoInputIDs,
                                bool program) {
    // The scheduler's time at which the recording's clock read zero. With now at 105.0 and clock
    // at 5.0 it is 100.0, and subtracting it turns a scheduler time into a recording time.
    const double hostTimeAtZero = now - clock;
    // Drain every source once.
    std::map<QUuid, std::vector<AudioBufferPtr>> drained;
    std::map<QUuid, TimedAudioMix::Arrival> marks;
    // When each source's newest block was handed over, on the clock; the tick itself
    // where the source does not say (it came at most a tick ago).
    std::map<QUuid, double> arrivals;
    const auto take = [&](const QUuid& id, RecordableAudioSource& source) {
        // A source that had nothing gets no entry in any of the three maps, so being found in the
        // drained map means below that it delivered in this tick.
        if (DrainedAudio blocks = source.drainAudio(consumer_); !blocks.buffers.empty()) {
            drained[id] = std::move(blocks.buffers);
            // With the zero at 100.0, an arrival at 104.97 becomes 4.97 s on the clock. The
            // minimum keeps an arrival from lying after the tick that drained it.
            arrivals[id] = blocks.newestArrival > 0 ? std::min(clock, blocks.newestArrival - hostTimeAtZero) : clock;
            marks[id] = source.soundBeginsOnArrival() ? TimedAudioMix::Arrival::startsSound
                                                      : TimedAudioMix::Arrival::endsSound;
        }
    };
    for (const InputRef& input : mixer.inputs())
        if (auto* source = dynamic_cast<RecordableAudioSource*>(input->base().get())) take(input->id(), *source);
    std::vector<QUuid> programIDs;
    // Without Program this list stays empty, so the sources drained below are rested in the
    // Program mix instead of added.
    if (program) programIDs = ProgramAudioMembership::contributors(mixer);
    for (const auto& contributor : mixer.standaloneAudioContributors()) {
        if (!contributor.source) continue;
        if (program) programIDs.push_back(contributor.id);
        take(contributor.id, *contributor.source);
    }

    // One gain per source that matters, advanced once per tick and shared by the
    // Program mix and the source's ISO file.
    std::map<QUuid, float> gains;
    for (const QUuid& id : programIDs) gains.emplace(id, 1.0f);
    for (const QUuid& id : isoInputIDs) gains.emplace(id, 1.0f);
    // The map holds an id once even when it is in both lists, so its smoothing is not advanced
    // twice in a tick. Sources that delivered nothing are included, so a fade goes on through
    // their gaps.
    for (auto& [id, gain] : gains) gain = mixer.smoothedFaderGain(id, now, consumer_);

    // Makes new buffers and leaves the drained ones as they were, so an input that feeds both
    // Program and its ISO file is scaled from the same original twice, not scaled on top of
    // itself.
    const auto scaled = [&](const QUuid& id) {
        std::vector<AudioBufferPtr> out;
        const auto g = gains.find(id);
        for (const auto& block : drained[id])
            if (auto s = scaledPCMBuffer(block, g == gains.end() ? 1.0f : g->second)) out.push_back(std::move(s));
        return out;
    };

    int delivered = 0;
    AudioBufferPtr first;
    for (const QUuid& id : programIDs) {
        const auto it = drained.find(id);
        // A Program source without blocks is passed over and not rested: resting is for sources
        // that delivered but are outside Program, so a stall is not mistaken for a chosen silence.
        if (it == drained.end()) continue;
        if (!first) first = it->second.front();
        ++delivered;
        program_->add(id, scaled(id), clock, hostTimeAtZero, marks[id], arrivals[id]);
    }
    // A source left out of Program (muted, off Program) comes back where it is heard then;
    // the silence meanwhile was chosen, not a fault.
    for (const auto& [id, blocks] : drained)
        if (std::find(programIDs.begin(), programIDs.end(), id) == programIDs.end()) program_->rest(id);
    logCorrections(mixer, *program_, QStringLiteral("Program"));
    if (delivered > 0) {
        hasHadProgramAudioContributor_ = true;
        hasLoggedContributorsWentEmpty_ = false;
        lastProgramAudioClock_ = clock;
        if (!hasLoggedFirstProgramAudio_) {
            hasLoggedFirstProgramAudio_ = true;
            qCInfo(category(consumer_)).noquote() << QStringLiteral(
                                                "appendProgramAudio: first audio sample appended — %1 "
                                                "contributor(s), format=%2")
                                                .arg(delivered)
                                                .arg(formatText(*first));
        }
    } else if (hasHadProgramAudioContributor_ && !hasLoggedContributorsWentEmpty_ &&
               clock - lastProgramAudioClock_ >= silenceWorthLogging) {
        // Holds the message back until sound returns and clears the flag. If the last sound came
        // at 12.0 s, the first empty tick at or after 13.0 s logs and the following ones stay
        // quiet.
        hasLoggedContributorsWentEmpty_ = true;
        qCCritical(category(consumer_)).noquote()
            << QStringLiteral("appendProgramAudio: had a contributor before, now has none — every source stopped "
                              "delivering, or was removed/muted mid-recording");
    }

    for (const QUuid& id : isoInputIDs) {
        const auto it = drained.find(id);
        if (it == drained.end()) continue;
        const InputRef input = mixer.input(id);
        // A muted input's file gets silence while muted.
        if (!input || input->base()->isMuted()) {
            // Only an existing mix is rested. An input muted since the start gets its mix with the
            // first block it delivers unmuted.
            if (const auto kept = iso_.find(id); kept != iso_.end()) kept->second->rest(id);
            continue;
        }
        // This lookup inserts a null pointer for a new input, which must be filled before leaving,
        // because the other methods use every entry of the map without a null check.
        auto& mix = iso_[id];
        const AudioBufferPtr& format = it->second.front();
        // The first audible block fixes the mix's rate and channel count until the next reset.
        // Later blocks go into the same mix whatever their format.
        if (!mix) mix = std::make_unique<TimedAudioMix>(format->sampleRate(), format->channelCount());
        mix->add(id, scaled(id), clock, hostTimeAtZero, marks[id], arrivals[id]);
        logCorrections(mixer, *mix, input->base()->name());
    }
}

void RecordingAudioPath::logCorrections(MixerState& mixer, TimedAudioMix& mix, const QString& where) {
    // Taking the corrections also removes them from the mix's pending list, so each one is logged
    // a single time. The totals read by countSoundBreaks are kept apart from it.
    for (const TimedAudioMix::Correction& c : mix.takeCorrections()) {
        const InputRef input = mixer.input(c.source);
        // Standalone contributors and inputs removed since then are not found in the mixer and are
        // named by their id.
        const QString who = input ? input->base()->name() : c.source.toString(QUuid::WithoutBraces);
        // The sign of the frame count tells silence put in (positive) from sound let go, so the
        // length uses its absolute value: 480 frames at 48000 Hz are 10.0 ms.
        const double ms = static_cast<double>(std::abs(c.frames)) * 1000.0 / mix.sampleRate();
        qCWarning(category(consumer_)).noquote()
            << (c.frames > 0
                    ? QStringLiteral("sound of %1 in %2: %3 ms of silence put in at %4 s — it came that much later "
                                     "than its place (it stalled or restarted, or its way here grew slower)")
                    : QStringLiteral("sound of %1 in %2: %3 ms of its sound let go at %4 s — it came that much "
                                     "ahead of its place (a hold-up caught up, or a device restarted)"))
                   .arg(who, where)
                   .arg(ms, 0, 'f', 1)
                   .arg(c.at, 0, 'f', 2);
    }
}

void RecordingAudioPath::countSoundBreaks(FrameLosses& losses) const {
    double ms = 0;
    const auto count = [&](const TimedAudioMix& mix) {
        // Each mix converts with its own sample rate, as ISO mixes may differ from Program. A
        // break in a source that feeds both mixes counts in each.
        const auto& t = mix.correctionTotals();
        losses.soundBreaks += t.count;
        ms += static_cast<double>(t.silenceFrames + t.droppedFrames) * 1000.0 / mix.sampleRate();
    };
    // The totals run since the mixes were made, so the old value is replaced, not added to, and
    // repeated calls do not count a break twice.
    losses.soundBreaks = 0;
    count(*program_);
    for (const auto& [id, mix] : iso_) count(*mix);
    // Rounded once, after summing: three mixes with 0.4 ms each give 1 ms, where rounding each
    // would give 0.
    losses.soundBreakMilliseconds = std::llround(ms);
}

std::optional<std::pair<double, int>> RecordingAudioPath::programFormat() const {
    // The Program rate and channel count are known from the start, but are held back until sound
    // arrived, so a result here also says that there is something to write.
    if (!program_->hasStarted()) return std::nullopt;
    return std::pair{program_->sampleRate(), program_->channelCount()};
}

std::optional<std::pair<double, int>> RecordingAudioPath::isoFormat(const QUuid& inputID) const {
    const auto it = iso_.find(inputID);
    if (it == iso_.end() || !it->second->hasStarted()) return std::nullopt;
    return std::pair{it->second->sampleRate(), it->second->channelCount()};
}

std::int64_t RecordingAudioPath::heldFrames() const {
    // Adds up frames of mixes that may run at different rates, so the sum measures the amount held
    // and cannot be turned into a duration.
    std::int64_t held = program_->heldFrames();
    for (const auto& [id, mix] : iso_) held += mix->heldFrames();
    return held;
}

std::optional<TimedAudioMix::Block> RecordingAudioPath::takeProgram(double clock, bool flush) {
    return program_->take(clock, flush);
}

std::optional<TimedAudioMix::Block> RecordingAudioPath::takeISO(const QUuid& inputID, double clock, bool flush) {
    const auto it = iso_.find(inputID);
    // No mix exists before the input's first unmuted sound, so a missing entry is a normal state.
    if (it == iso_.end()) return std::nullopt;
    return it->second->take(clock, flush);
}

} // namespace kalmo
