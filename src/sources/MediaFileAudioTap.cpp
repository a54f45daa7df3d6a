/*
 * Converts decoded blocks one at a time under a mutex, since they share one converter, then queues
 * the results for the consumers to drain.
 */
#include "sources/MediaFileAudioTap.h"

namespace kalmo {

MediaFileAudioTap::MediaFileAudioTap() : converter_(outputRate, outputChannels) {}

MediaFileAudioTap::~MediaFileAudioTap() = default;

void MediaFileAudioTap::attach(MediaPlayer& player) {
    // Needs a tap already owned by a shared_ptr, otherwise shared_from_this() throws; that is why
    // the constructor cannot do this itself.
    std::shared_ptr<MediaFileAudioTap> self = shared_from_this();
    player.setAudioHook([self](const AudioBufferPtr& block) { self->process(block); });
}

void MediaFileAudioTap::process(const AudioBufferPtr& block) {
    if (!block || block->frameCount() < 1) return;
    AudioBufferPtr converted;
    {
        // Only the converter's state is guarded here; the backlog has its own short lock.
        std::lock_guard lock(convertMutex_);
        converted = converter_.convert(block);
    }
    if (!converted || converted->frameCount() < 1) return;
    queues_.append(converted);
}

int MediaFileAudioTap::converterBuildCount() const {
    std::lock_guard lock(convertMutex_);
    return converter_.rebuildCount();
}

} // namespace kalmo
