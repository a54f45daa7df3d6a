#include "render/ProgramAudioMixer.h"

#include "audio/ScaledPCMBuffer.h"
#include "core/Log.h"
#include "mixer/MixerState.h"
#include "mixer/ProgramAudioMembership.h"
#include "sources/RecordableAudioSource.h"

#include <QString>

#include <algorithm>
#include <cmath>

namespace kalmo {

namespace {
bool sameFormat(const AudioBuffer& a, const AudioBuffer& b) {
    return a.sampleRate() == b.sampleRate() && a.channelCount() == b.channelCount();
}
} // namespace

ProgramAudioMixer::ProgramAudioMixer(AudioConsumer consumer) : consumer_(consumer) {}
ProgramAudioMixer::~ProgramAudioMixer() = default;

AudioBufferPtr ProgramAudioMixer::concatenateBuffers(const std::vector<AudioBufferPtr>& buffers) {
    std::vector<AudioBufferPtr> selected;
    for (const auto& b : buffers)
        if (b && (selected.empty() || sameFormat(*b, *selected.front()))) selected.push_back(b);
    if (selected.empty()) return nullptr;
    if (selected.size() == 1) return selected.front();
    long total = 0;
    for (const auto& b : selected) total += b->frameCount();
    if (total == 0) return selected.front();
    if (total > AudioBuffer::maxFrames) return selected.front();
    const AudioBuffer& first = *selected.front();
    auto out = AudioBuffer::make(first.sampleRate(), first.channelCount(), static_cast<int>(total));
    if (!out) return selected.front();
    out->timestamp = first.timestamp;
    int offset = 0;
    for (const auto& b : selected) {
        for (int c = 0; c < out->channelCount(); ++c)
            std::copy_n(b->channel(c), b->frameCount(), out->channel(c) + offset);
        offset += b->frameCount();
    }
    return out;
}

AudioBufferPtr ProgramAudioMixer::mixBuffers(const std::vector<AudioBufferPtr>& buffers) {
    std::vector<AudioBufferPtr> selected;
    for (const auto& b : buffers)
        if (b && (selected.empty() || sameFormat(*b, *selected.front()))) selected.push_back(b);
    if (selected.empty()) return nullptr;
    if (selected.size() == 1) return selected.front();
    int length = 0;
    for (const auto& b : selected) length = std::max(length, b->frameCount());
    const AudioBuffer& first = *selected.front();
    auto out = AudioBuffer::make(first.sampleRate(), first.channelCount(), length);
    if (!out) return selected.front();
    out->timestamp = first.timestamp;
    for (int c = 0; c < out->channelCount(); ++c) {
        float* o = out->channel(c);  // zero-filled
        for (const auto& b : selected) {
            const float* in = b->channel(c);
            for (int i = 0; i < b->frameCount(); ++i) o[i] += in[i];
        }
        // One clamp of the whole sum: the order of the sources cannot change the result.
        for (int i = 0; i < length; ++i) o[i] = std::clamp(o[i], -1.0f, 1.0f);
    }
    return out;
}

void ProgramAudioMixer::fill(Lane& lane, RecordableAudioSource& source) {
    for (const auto& buffer : source.drainAudioBuffers(consumer_)) {
        if (!buffer || buffer->frameCount() == 0) continue;
        if (!lane.plain && !lane.steered) {
            // Sound without a stamp comes from a device that keeps its own clock.
            lane.live = buffer->timestamp <= 0;
            if (lane.live)
                lane.steered = std::make_unique<DriftSteeredConverter>(outputRate, outputChannels);
            else
                lane.plain = std::make_unique<AudioConverter>(outputRate, outputChannels);
        }
        const AudioBufferPtr c = lane.steered ? lane.steered->convert(buffer) : lane.plain->convert(buffer);
        if (!c || c->frameCount() == 0 || c->channelCount() != outputChannels) continue;
        if (lane.left.empty()) lane.headHeard = buffer->timestamp > 0 ? buffer->timestamp : 0.0;
        lane.left.insert(lane.left.end(), c->channel(0), c->channel(0) + c->frameCount());
        lane.right.insert(lane.right.end(), c->channel(1), c->channel(1) + c->frameCount());
    }
}

AudioBufferPtr ProgramAudioMixer::take(const QUuid& id, Lane& lane, MixerState& mixer, double now, int due) {
    const auto frames = [&lane] { return static_cast<int>(lane.left.size()); };
    const auto drop = [&lane](int n) {
        lane.left.erase(lane.left.begin(), lane.left.begin() + n);
        lane.right.erase(lane.right.begin(), lane.right.begin() + n);
        if (lane.headHeard > 0) lane.headHeard += n / outputRate;
    };
    if (due <= 0) return nullptr;
    // Stamped sound keeps the show's clock: it goes out as it comes, what came early
    // waits for the next call. Live sound gathers its cushion first.
    const int cushion = lane.live ? static_cast<int>(std::lround(cushionSeconds * outputRate)) : 0;
    if (lane.waiting) {
        if (frames() == 0 || (lane.live && frames() < due + cushion)) return nullptr;
        // Play begins (again) with the cushion and no more: older sound gathered
        // meanwhile would only add latency. The level it settles at is taken afresh.
        if (lane.live && frames() > due + cushion) drop(frames() - due - cushion);
        lane.waiting = false;
        lane.aim.reset();
        lane.levelSum = 0;
        lane.levelCount = 0;
        lane.readSincePlay = 0;
        if (lane.steered) lane.steered->restart();
    }
    const int n = std::min(due, frames());
    auto part = AudioBuffer::make(outputRate, outputChannels, due);
    if (!part) return nullptr;
    std::copy_n(lane.left.begin(), n, part->channel(0));
    std::copy_n(lane.right.begin(), n, part->channel(1));
    part->timestamp = lane.headHeard;
    drop(n);
    lane.readSincePlay += n;
    if (n < due) {
        lane.waiting = true;
        if (lane.live) {
            // Ran dry: the source stopped or stalled longer than its cushion. Its sound
            // goes on after the silence once it has gathered its cushion again.
            ++jumps_;
            qCInfo(logCategory("NDITiming")).noquote()
                << QString::asprintf("program audio: a source ran dry %.1fms before the tick; silence until it "
                                     "gathers its cushion again",
                                     (due - n) * 1000.0 / outputRate);
        }
    } else if (const int level = frames(); level > std::lround(maxHeldSeconds * outputRate)) {
        // Piled up (a burst after a stall): the oldest sound goes, down to the aim.
        const int keep = lane.aim ? static_cast<int>(std::lround(*lane.aim)) : cushion;
        drop(level - keep);
        ++jumps_;
        if (lane.steered) lane.steered->restart();
        qCInfo(logCategory("NDITiming")).noquote()
            << QString::asprintf("program audio: a source piled up; its oldest %.1fms let go",
                                 (level - keep) * 1000.0 / outputRate);
    } else if (lane.steered) {
        if (!lane.aim) {
            lane.levelSum += level;
            ++lane.levelCount;
            if (lane.readSincePlay >= std::lround(aimSeconds * outputRate))
                lane.aim = lane.levelSum / static_cast<double>(lane.levelCount);
        }
        if (lane.aim) lane.steered->observe(now, (level - *lane.aim) / outputRate);
    }
    // The wait the sound settles at, not the swing of each block's arrival.
    if (lane.live && !lane.waiting) held_ = std::max(held_, (lane.aim ? *lane.aim : frames()) / outputRate);
    return scaledPCMBuffer(part, mixer.smoothedFaderGain(id, now, consumer_));
}

AudioBufferPtr ProgramAudioMixer::takeAll(const QUuid& id, Lane& lane, MixerState& mixer, double now) {
    const int n = static_cast<int>(std::min<std::size_t>(lane.left.size(), AudioBuffer::maxFrames));
    if (n == 0) return nullptr;
    auto part = AudioBuffer::make(outputRate, outputChannels, n);
    if (!part) return nullptr;
    std::copy_n(lane.left.begin(), n, part->channel(0));
    std::copy_n(lane.right.begin(), n, part->channel(1));
    part->timestamp = lane.headHeard;
    lane.left.erase(lane.left.begin(), lane.left.begin() + n);
    lane.right.erase(lane.right.begin(), lane.right.begin() + n);
    if (lane.headHeard > 0) lane.headHeard += n / outputRate;
    return scaledPCMBuffer(part, mixer.smoothedFaderGain(id, now, consumer_));
}

AudioBufferPtr ProgramAudioMixer::makeProgramAudio(MixerState& mixer, double now) {
    // Each source's new sound into its FIFO.
    const std::vector<QUuid> members = ProgramAudioMembership::contributors(mixer);
    std::vector<QUuid> order;
    for (const QUuid& id : members) {
        const InputRef in = mixer.input(id);
        auto* source = in ? dynamic_cast<RecordableAudioSource*>(in->base().get()) : nullptr;
        if (!source) continue;
        fill(lanes_[id], *source);
        order.push_back(id);
    }
    // Inputs that are not members now: their queue is emptied so that, when they join
    // Program, they bring the sound of that moment and not a backlog of old buffers.
    for (const InputRef& in : mixer.inputs()) {
        if (std::find(members.begin(), members.end(), in->id()) != members.end()) continue;
        if (auto* source = dynamic_cast<RecordableAudioSource*>(in->base().get()))
            source->drainAudioBuffers(consumer_);
    }
    for (const auto& contributor : mixer.standaloneAudioContributors()) {
        if (!contributor.source) continue;
        fill(lanes_[contributor.id], *contributor.source);
        order.push_back(contributor.id);
    }
    for (auto it = lanes_.begin(); it != lanes_.end();)
        it = std::find(order.begin(), order.end(), it->first) != order.end() ? std::next(it) : lanes_.erase(it);

    std::vector<AudioBufferPtr> parts;
    const bool anyLive =
        std::any_of(order.begin(), order.end(), [this](const QUuid& id) { return lanes_[id].live; });
    if (!anyLive) {
        // Stamped sound alone (clips, the music) keeps the show's clock by itself: it goes
        // out whole as it came, in the players' own pieces, which need not fill a tick
        // each. The clock starts afresh with the first live sound.
        clockStart_.reset();
        given_ = 0;
        held_ = 0;
        for (const QUuid& id : order)
            if (auto part = takeAll(id, lanes_[id], mixer, now)) parts.push_back(part);
        return mixBuffers(parts);
    }

    // The frames due by the clock since the previous call. The clock starts with the
    // first sound, which goes out at once; a call long after the one before (the clock
    // held up) gives out no more than a second, the rest is skipped.
    const auto longest = static_cast<std::int64_t>(outputRate);
    if (!clockStart_) {
        std::int64_t first = 0;
        for (const auto& [id, lane] : lanes_) first = std::max<std::int64_t>(first, lane.left.size());
        if (first == 0) return nullptr;
        first = std::min(first, longest);
        clockStart_ = now - static_cast<double>(first) / outputRate;
    }
    const std::int64_t total = std::llround((now - *clockStart_) * outputRate);
    if (total - given_ > longest) given_ = total - longest;
    const int due = static_cast<int>(std::max<std::int64_t>(0, total - given_));
    given_ += due;
    held_ = 0;

    for (const QUuid& id : order)
        if (auto part = take(id, lanes_[id], mixer, now, due)) parts.push_back(part);
    // The mix carries its first part's stamp: the earliest stamped part goes first (the
    // order does not change the sum).
    std::stable_sort(parts.begin(), parts.end(), [](const AudioBufferPtr& a, const AudioBufferPtr& b) {
        const auto key = [](const AudioBuffer& x) { return x.timestamp > 0 ? x.timestamp : HUGE_VAL; };
        return key(*a) < key(*b);
    });
    return mixBuffers(parts);
}

} // namespace kalmo
