#include "sources/MediaFileInput.h"

#include <QFileInfo>

namespace kalmo {

MediaFileInput::MediaFileInput(const QString& filePath, std::unique_ptr<MediaPlayer> player,
                               Scheduler& scheduler, const QUuid& id)
    : InputSource(id, QFileInfo(filePath).completeBaseName(), true),
      filePath_(filePath),
      player_(std::move(player)),
      scheduler_(scheduler) {
    player_->setVolume(0.0f);
}

std::shared_ptr<MediaFileInput> MediaFileInput::open(const QString&, Scheduler&, AudioEngine*,
                                                     const QUuid&) {
    return nullptr;
}

MediaFileInput::~MediaFileInput() {
    timeObserver_.cancel();
    fadeTimer_.cancel();
    faderRampTimer_.cancel();
}

void MediaFileInput::seek(double seconds) { player_->seekToSeconds(seconds); }
void MediaFileInput::setPlayerVolume(float volume) { player_->setVolume(volume); }
float MediaFileInput::playerVolume() const { return player_->volume(); }
void MediaFileInput::setAudioOutputDevice(const QString& uid) { player_->setAudioOutputDevice(uid); }
MediaTime MediaFileInput::playerCurrentTime() const { return player_->currentTime(); }
bool MediaFileInput::hasNewFrameForItemTime(MediaTime t) const { return player_->hasNewFrame(t); }
bool MediaFileInput::hasNewFrameAtCurrentTime() const {
    return player_->hasNewFrame(player_->currentTime());
}
FramePtr MediaFileInput::copyFrame(MediaTime t) { return player_->copyFrame(t); }
FramePtr MediaFileInput::copyCurrentFrame() { return player_->copyFrame(player_->currentTime()); }

void MediaFileInput::setMarkIn(std::optional<double> seconds) { markIn_ = seconds; }
void MediaFileInput::setMarkOut(std::optional<double> seconds) { markOut_ = seconds; }
void MediaFileInput::setMarkIn() {}
void MediaFileInput::setMarkOut() {}
void MediaFileInput::setLooping(bool looping) { isLooping_ = looping; }

void MediaFileInput::play() {}
void MediaFileInput::pause() {}
void MediaFileInput::setFaderGain(float gain) { faderGain_ = gain; }
void MediaFileInput::fadeOut(double) {}
void MediaFileInput::stopFadeTimer() { fadeTimer_.cancel(); }
bool MediaFileInput::isFading() const { return fadeTimer_.isActive(); }
bool MediaFileInput::isFaderRamping() const { return faderRampTimer_.isActive(); }
FramePtr MediaFileInput::currentFrameImage() { return nullptr; }
FramePtr MediaFileInput::captureThumbnail() { return nullptr; }

AudioBufferPtr MediaFileInput::latestAudioBuffer() const { return nullptr; }
std::vector<AudioBufferPtr> MediaFileInput::drainAudioBuffers(AudioConsumer) { return {}; }

void MediaFileInput::setIsPlaying(bool) {}
void MediaFileInput::timeTick() {}
void MediaFileInput::applyMarkOutRule(double) {}
void MediaFileInput::reachedEnd() {}
void MediaFileInput::loopOrFinish() {}
void MediaFileInput::adoptLoadedItem() {}

} // namespace kalmo
