/*
 * Measures the level of Program audio and hands it to observers. Each update collects the newest
 * buffer per source, lets the freshness filter decide which still count, feeds those and the
 * previous level to the meter rule and publishes the result. The level is therefore carried from
 * call to call.
 */
#include "record/RecordingAudioLevelMeter.h"

#include "mixer/MixerState.h"
#include "mixer/ProgramAudioLevel.h"
#include "mixer/ProgramAudioMembership.h"

namespace kalmo {

std::shared_ptr<void> RecordingAudioLevelMeter::observeLevel(std::function<void(float)> observer) {
    // The returned token is the only strong owner, so dropping it ends the observation. The
    // observer is first called at the next publish, not here.
    auto token = std::make_shared<std::function<void(float)>>(std::move(observer));
    observers_.push_back(token);
    return token;
}

std::vector<RecordingAudioLevelMeter::Contributor>
RecordingAudioLevelMeter::programAudioContributors(const MixerState& mixer) {
    std::vector<Contributor> entries;
    for (const QUuid& id : ProgramAudioMembership::contributors(mixer)) {
        const InputRef input = mixer.input(id);
        auto* source = input ? dynamic_cast<RecordableAudioSource*>(input->base().get()) : nullptr;
        if (!source) continue;
        if (AudioBufferPtr buffer = source->latestAudioBuffer()) entries.emplace_back(id, std::move(buffer));
    }
    for (const auto& contributor : mixer.standaloneAudioContributors())
        if (contributor.source)
            if (AudioBufferPtr buffer = contributor.source->latestAudioBuffer())
                entries.emplace_back(contributor.id, std::move(buffer));
    return entries;
}

void RecordingAudioLevelMeter::update(const MixerState* mixer, double now) {
    if (!mixer) {
        publish(0.0f);
        return;
    }
    std::vector<AudioBufferPtr> buffers;
    for (auto& [id, buffer] : programAudioContributors(*mixer))
        if (auto current = fresh_.take(id, buffer, now)) buffers.push_back(std::move(current));
    fresh_.sweep();
    publish(nextProgramMeterLevel(buffers, level_));
}

void RecordingAudioLevelMeter::publish(float level) {
    level_ = level;
    // Expired observers go first, then the loop runs over a copy: an observer that registers
    // another one while being called would otherwise invalidate the iteration.
    std::erase_if(observers_, [](const auto& weak) { return weak.expired(); });
    const auto observers = observers_;
    for (const auto& weak : observers)
        if (auto observer = weak.lock()) (*observer)(level);
}

} // namespace kalmo
