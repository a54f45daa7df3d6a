#include "render/ProgramAudioMixer.h"

#include "audio/ScaledPCMBuffer.h"
#include "mixer/MixerState.h"
#include "mixer/ProgramAudioMembership.h"
#include "sources/RecordableAudioSource.h"

#include <algorithm>
#include <set>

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

AudioBufferPtr ProgramAudioMixer::take(const QUuid& id, RecordableAudioSource& source, MixerState& mixer,
                                       double now) {
    auto& converter = converters_[id];
    if (!converter) converter = std::make_unique<AudioConverter>(outputRate, outputChannels);
    std::vector<AudioBufferPtr> converted;
    for (const auto& buffer : source.drainAudioBuffers(consumer_))
        if (auto c = converter->convert(buffer); c && c->frameCount() > 0) converted.push_back(c);
    const AudioBufferPtr joined = concatenateBuffers(converted);
    if (!joined) return nullptr;
    return scaledPCMBuffer(joined, mixer.smoothedFaderGain(id, now, consumer_));
}

AudioBufferPtr ProgramAudioMixer::makeProgramAudio(MixerState& mixer, double now) {
    const std::vector<QUuid> members = ProgramAudioMembership::contributors(mixer);
    std::vector<AudioBufferPtr> parts;
    std::set<QUuid> live;
    for (const QUuid& id : members) {
        const InputRef in = mixer.input(id);
        auto* source = in ? dynamic_cast<RecordableAudioSource*>(in->base().get()) : nullptr;
        if (!source) continue;
        live.insert(id);
        if (auto part = take(id, *source, mixer, now)) parts.push_back(part);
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
        live.insert(contributor.id);
        if (auto part = take(contributor.id, *contributor.source, mixer, now)) parts.push_back(part);
    }
    for (auto it = converters_.begin(); it != converters_.end();)
        it = live.count(it->first) ? std::next(it) : converters_.erase(it);
    return mixBuffers(parts);
}

} // namespace kalmo
