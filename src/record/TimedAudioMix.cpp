#include "record/TimedAudioMix.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kalmo {

TimedAudioMix::TimedAudioMix(double sampleRate, int channelCount, double cushionSeconds, double toleranceSeconds)
    : sampleRate_(sampleRate),
      channelCount_(channelCount),
      cushion_(std::llround(cushionSeconds * sampleRate)),
      tolerance_(std::llround(toleranceSeconds * sampleRate)),
      leadLimit_(std::llround(leadLimitSeconds * sampleRate)),
      liveJumpLimit_(std::llround(liveJumpLimitSeconds * sampleRate)),
      lateLimit_(std::llround(lateLimitSeconds * sampleRate)) {}

TimedAudioMix::~TimedAudioMix() = default;

void TimedAudioMix::dropFront(Source& source, std::int64_t count) {
    count = std::min(count, source.length());
    if (count <= 0) return;
    for (auto& run : source.samples) run.erase(run.begin(), run.begin() + count);
    source.head += count;
}

void TimedAudioMix::add(const QUuid& id, const std::vector<AudioBufferPtr>& blocks, double now,
                        std::optional<double> hostTimeAtZero, Arrival marks, std::optional<double> arrived) {
    Source& source = sources_[id];
    if (!source.converter) {
        source.converter = std::make_unique<AudioConverter>(sampleRate_, channelCount_);
        source.samples.assign(static_cast<std::size_t>(channelCount_), {});
    }
    source.lastAdd = now;
    std::vector<AudioBufferPtr> given;
    for (const auto& block : blocks)
        if (block && block->frameCount() > 0 && block->sampleRate() > 0) given.push_back(block);
    if (given.empty()) return;
    // Sound that carries the moment it is heard is timed by whoever stamped it; sound
    // that does not comes from a device or a sender whose clock is not ours, and is
    // steered to keep pace with this one.
    const bool live = !hostTimeAtZero || given.front()->timestamp <= 0;
    if (live && !source.steered) source.steered = std::make_unique<DriftSteeredConverter>(sampleRate_, channelCount_);
    std::vector<AudioBufferPtr> converted;
    std::int64_t frames = 0;
    const auto convert = [&](auto& converter) {
        for (const auto& block : given)
            if (auto c = converter.convert(block); c && c->frameCount() > 0) {
                frames += c->frameCount();
                converted.push_back(std::move(c));
            }
    };
    // Live sound is converted once its place is known (below).
    if (!live) {
        convert(*source.converter);
        if (frames == 0) return;
    }
    // Left out for a while by choice: placed afresh, not mended.
    const bool rested = std::exchange(source.resting, false);

    // Where this sound ends: at its stamped place, else at the moment it arrived, or, for
    // a source that hands its sound over as it begins, one block later (its newest block
    // starts on arrival). A stamp is exact, so stamped sound keeps to it closely (a source
    // that paused resumes where it is heard again); arrivals jitter, so they are given
    // more room.
    std::int64_t arrival = std::llround(arrived.value_or(now) * sampleRate_);
    if (marks == Arrival::startsSound)
        arrival += live ? std::llround(given.back()->frameCount() * sampleRate_ / given.back()->sampleRate())
                        : converted.back()->frameCount();
    std::int64_t tolerance = tolerance_;
    bool stamped = !live;
    if (stamped) {
        const std::int64_t stampedStart = std::llround((converted.front()->timestamp - *hostTimeAtZero) * sampleRate_);
        // A player that fell behind hands over sound whose stamped place was given out
        // already: it is heard as it arrives, so it goes there, as unstamped sound does,
        // until the player catches up with its stamps.
        if (written_ && stampedStart < *written_) {
            stamped = false;
        } else {
            arrival = stampedStart + frames;
            tolerance = std::llround(stampToleranceSeconds * sampleRate_);
        }
    }
    // The resampler of live sound holds its last few samples back: what it gives ends
    // that much before the moment the arrival marks.
    if (live) arrival -= source.steered->heldBackFrames();
    std::int64_t end = source.head + source.length();
    // Behind: its next sample's place was given out already, or lies too far back.
    const bool behind = end < arrival - tolerance || (written_ && end < *written_);
    // A source back from a rest is placed afresh too: what it handed over meanwhile was
    // left out, so what follows does not join what came before.
    const bool replace = !source.placed || rested || behind || end > arrival + tolerance;
    if (live) {
        if (replace && source.placed) {
            // What the resampler still holds belongs to the sound before the break, and
            // goes after it; the sound after the break starts afresh.
            if (const AudioBufferPtr tail = source.steered->flush()) {
                for (int c = 0; c < channelCount_; ++c) {
                    auto& run = source.samples[static_cast<std::size_t>(c)];
                    run.insert(run.end(), tail->channel(c), tail->channel(c) + tail->frameCount());
                }
                end += tail->frameCount();
                arrival += tail->frameCount();
            }
        }
        const std::int64_t heldBefore = source.steered->heldBackFrames();
        convert(*source.steered);
        arrival -= source.steered->heldBackFrames() - heldBefore;
        if (frames == 0) return;
    }
    started_ = true;
    if (replace) {
        // New, silent for a while, or out of step with the clock: this sound ends where
        // it arrived. Anything kept from before that place is let go; a gap is silence.
        const std::int64_t start = arrival - frames;
        // A live source that was placed and kept going has jumped (a stall longer than
        // the cushion, a device restarted): a correction.
        if (source.placed && live && !rested) corrected(id, start - end, now);
        if (!source.placed || source.length() == 0 || start <= source.head) {
            for (auto& run : source.samples) run.clear();
            source.head = start;
        } else if (start < end) {
            for (auto& run : source.samples) run.resize(static_cast<std::size_t>(start - source.head));
        } else {
            for (auto& run : source.samples) run.resize(static_cast<std::size_t>(start - source.head), 0.0f);
        }
        source.placed = true;
        source.leads.clear();
        source.leadsSince = now;
        source.offBefore.reset();
        source.lateSince.reset();
        source.aim.reset();
        if (source.steered) source.steered->restart();
    }
    for (const auto& block : converted)
        for (int c = 0; c < channelCount_; ++c) {
            auto& run = source.samples[static_cast<std::size_t>(c)];
            const float* in = block->channel(c);
            run.insert(run.end(), in, in + block->frameCount());
        }
    if (live) keepNearArrival(id, source, arrival, now);
    // What falls before the part already given out is too late to be heard.
    if (written_ && source.head < *written_) dropFront(source, *written_ - source.head);
}

void TimedAudioMix::rest(const QUuid& id) {
    if (const auto it = sources_.find(id); it != sources_.end()) it->second.resting = true;
}

double TimedAudioMix::learntDrift(const QUuid& id) const {
    const auto it = sources_.find(id);
    return it == sources_.end() || !it->second.steered ? 0.0 : it->second.steered->learntDrift();
}

std::vector<TimedAudioMix::Correction> TimedAudioMix::takeCorrections() { return std::exchange(corrections_, {}); }

void TimedAudioMix::corrected(const QUuid& id, std::int64_t frames, double now) {
    if (frames == 0) return;
    ++totals_.count;
    if (frames > 0)
        totals_.silenceFrames += frames;
    else
        totals_.droppedFrames -= frames;
    corrections_.push_back({id, frames, now});
}

// Unstamped sound is placed one block after another from where its first block arrived,
// and stays so: the steering stretches it a little, so that the end of its sound keeps
// where it lay against its arrivals over the first leadWindowSeconds after it was placed
// (the aim), however far its device's clock drifts from the recording's. Jumps are
// moved at once.
//
// When the first block came late (its sender or this machine was held up, and the
// backlog followed in a burst), every later block lands as late, well inside the
// tolerance, for as long as the source keeps going: in a file, its sound stays behind
// its picture. The same happens the other way when a source's path grows slower for
// good. So how far the end of each hand-over lies past the place its arrival gives it is
// kept for a second at a time, and when the median of two seconds in a row lies beyond
// the limit on the same side (from the aim once it is set, which the steering keeps the
// median near whatever the drift), the source's sound moves by the later median: back,
// letting go of what would fall before the part already given out, or forward, with
// silence before it. The hold-up itself, a second of uneven arrivals or a source whose
// arrivals are merely a little uneven moves nothing.
//
// Sound lands later than it arrives only when its place was taken late: a hand-over can
// come late, never early, so the earliest tell the truth. Once every hand-over for
// `lateRunSeconds` lands later by more than `lateLimitSeconds` and by about as much
// (within the limit of each other), the source keeps pace again and its sound moves back
// by the least of it at once: a file's first seconds, where a hold-up at the start placed
// it, need not wait two windows, and a first block held up a few milliseconds does not
// leave the sound that late beside its picture for good.
//
// Every move is a correction, counted and told (takeCorrections); the steering then
// aims afresh, keeping the drift it learnt.
void TimedAudioMix::keepNearArrival(const QUuid& id, Source& source, std::int64_t arrival, double now) {
    auto& leads = source.leads;
    const auto moved = [&](std::int64_t by) {
        source.head += by;
        corrected(id, by, now);
        leads.clear();
        source.leadsSince = now;
        source.offBefore.reset();
        source.lateSince.reset();
        source.aim.reset();
        source.steered->restart();
    };
    const std::int64_t lead = source.head + source.length() - arrival;
    // Placed late at its start is mended here; once steered, the steering mends it.
    if (lead <= lateLimit_ || source.aim) {
        source.lateSince.reset();
    } else if (!source.lateSince ||
               std::max(source.lateMost, lead) - std::min(source.lateLeast, lead) > leadLimit_) {
        source.lateSince = now;
        source.lateLeast = source.lateMost = lead;
    } else {
        source.lateLeast = std::min(source.lateLeast, lead);
        source.lateMost = std::max(source.lateMost, lead);
        if (now - *source.lateSince >= lateRunSeconds) {
            moved(-source.lateLeast);
            return;
        }
    }
    if (source.aim) source.steered->observe(now, static_cast<double>(lead - *source.aim) / sampleRate_);
    leads.push_back(lead);
    if (now - source.leadsSince < leadWindowSeconds) return;
    const auto middle = leads.begin() + static_cast<std::ptrdiff_t>(leads.size() / 2);
    std::nth_element(leads.begin(), middle, leads.end());
    const std::int64_t median = *middle;
    // Judged against where the steering holds the sound once that is set, else against
    // its arrivals.
    std::optional<std::int64_t> off;
    const std::int64_t limit = source.aim ? liveJumpLimit_ : leadLimit_;
    if (const std::int64_t from = median - source.aim.value_or(0); std::abs(from) > limit) off = from;
    if (off && source.offBefore && (*off > 0) == (*source.offBefore > 0)) {
        moved(-*off);
        return;
    }
    source.offBefore = off;
    // The aim is where the sound lies once it lies near its arrivals: sound placed far
    // from them at its start is moved there first.
    if (!source.aim && !off) {
        source.aim = median;
        source.steered->observe(now, 0.0);
    }
    leads.clear();
    source.leadsSince = now;
}

std::int64_t TimedAudioMix::heldFrames() const {
    std::int64_t held = 0;
    for (const auto& [id, source] : sources_) held += source.length();
    return held;
}

std::optional<TimedAudioMix::Block> TimedAudioMix::take(double now, bool flush) {
    if (flush) {
        // The end of the sound: what the resamplers of live sound still hold goes in too.
        for (auto& [id, source] : sources_) {
            if (!source.steered || !source.placed || source.length() == 0) continue;
            if (const AudioBufferPtr tail = source.steered->flush())
                for (int c = 0; c < channelCount_; ++c) {
                    auto& run = source.samples[static_cast<std::size_t>(c)];
                    run.insert(run.end(), tail->channel(c), tail->channel(c) + tail->frameCount());
                }
        }
    }
    std::optional<std::int64_t> earliest, latest;
    for (const auto& [id, source] : sources_) {
        if (source.length() == 0) continue;
        earliest = std::min(earliest.value_or(source.head), source.head);
        latest = std::max(latest.value_or(source.head + source.length()), source.head + source.length());
    }
    if (!written_) {
        if (!earliest) return std::nullopt;
        written_ = earliest;
    }
    const std::int64_t from = *written_;
    std::int64_t until = std::llround(now * sampleRate_) - cushion_;
    if (flush) until = std::max(until, latest.value_or(from));
    if (until <= from) return std::nullopt;
    const int frames = static_cast<int>(std::min<std::int64_t>(until - from, AudioBuffer::maxFrames));
    auto out = AudioBuffer::make(sampleRate_, channelCount_, frames);
    if (!out) return std::nullopt;
    const std::int64_t to = from + frames;
    for (auto& [id, source] : sources_) {
        const std::int64_t begin = std::max(from, source.head);
        const std::int64_t stop = std::min(to, source.head + source.length());
        for (int c = 0; c < channelCount_ && begin < stop; ++c) {
            const float* in = source.samples[static_cast<std::size_t>(c)].data() + (begin - source.head);
            float* mixed = out->channel(c) + (begin - from);
            for (std::int64_t i = 0; i < stop - begin; ++i) mixed[i] += in[i];
        }
        if (source.head < to) dropFront(source, to - source.head);
    }
    // One clamp of the whole sum.
    for (int c = 0; c < channelCount_; ++c) {
        float* mixed = out->channel(c);
        for (int i = 0; i < frames; ++i) mixed[i] = std::clamp(mixed[i], -1.0f, 1.0f);
    }
    written_ = to;
    for (auto it = sources_.begin(); it != sources_.end();)
        it = it->second.length() == 0 && now - it->second.lastAdd > idleSourceSeconds ? sources_.erase(it)
                                                                                      : std::next(it);
    return Block{std::move(out), from};
}

} // namespace kalmo
