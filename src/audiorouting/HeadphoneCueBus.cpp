/*
 * Opens the device's stream on the first play, keeps it until the device changes or the bus is
 * closed, and writes each buffer before onWrite hears of it.
 */
#include "audiorouting/HeadphoneCueBus.h"

#include "audio/AudioEngine.h"

namespace kalmo {

HeadphoneCueBus::HeadphoneCueBus(AudioEngine& engine) : engine_(engine) {}

HeadphoneCueBus::~HeadphoneCueBus() = default;

void HeadphoneCueBus::play(const std::vector<AudioBufferPtr>& buffers, const QString& deviceUid) {
    if (!output_ || deviceUid != deviceUid_) {
        output_ = engine_.addSource(deviceUid, queueLimitFrames);
        deviceUid_ = deviceUid;
        // The volume outlives the stream, so a replacement gets it before its first buffer.
        output_->setGain(volume_);
    }
    for (const auto& buffer : buffers) {
        output_->push(buffer);
        if (onWrite) onWrite(buffer);
    }
}

void HeadphoneCueBus::close() {
    output_.reset();
    deviceUid_.clear();
}

void HeadphoneCueBus::setVolume(float volume) {
    volume_ = volume;
    if (output_) output_->setGain(volume);
}

} // namespace kalmo
