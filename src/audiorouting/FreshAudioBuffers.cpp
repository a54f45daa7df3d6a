#include "audiorouting/FreshAudioBuffers.h"

namespace kalmo {

AudioBufferPtr FreshAudioBuffers::take(const QUuid& source, const AudioBufferPtr& buffer, double now) {
    if (!buffer) {
        seen_.erase(source);
        return nullptr;
    }
    auto [it, added] = seen_.try_emplace(source);
    Seen& seen = it->second;
    seen.touched = true;
    // Scaled copies keep the sequence of the buffer they were made from, so a source that
    // hands out a new copy of the same buffer at every call is not taken for a new one.
    if (added || seen.sequence != buffer->sequence()) {
        seen.sequence = buffer->sequence();
        seen.changedAt = now;
    }
    const double limit = staleAfter_ + (age_ == Age::pastItsLength ? buffer->duration() : 0.0);
    return now - seen.changedAt <= limit ? buffer : nullptr;
}

void FreshAudioBuffers::sweep() {
    for (auto it = seen_.begin(); it != seen_.end();) {
        if (!it->second.touched) {
            it = seen_.erase(it);
        } else {
            it->second.touched = false;
            ++it;
        }
    }
}

} // namespace kalmo
