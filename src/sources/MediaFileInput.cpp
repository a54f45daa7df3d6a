/*
 * Runs one media file's transport from three sources of events: callers' play and pause calls, the
 * player's status and end signals, and a repeating tick that samples the time. The tick and the
 * end signal both lead to loopOrFinish(), which seeks back to the mark-in or stops and announces
 * the end. The playing and loop flags and the marks go through setters that signal only a real
 * change. Audio takes a separate path, from the player's hook to the tap, where consumers drain
 * it.
 */
#include "sources/MediaFileInput.h"

#include "sources/FfmpegMediaPlayer.h"
#include "sources/MediaFileAudioTap.h"

#include <QFileInfo>
#include <algorithm>

namespace kalmo {

MediaFileInput::MediaFileInput(const QString& filePath, std::unique_ptr<MediaPlayer> player,
                               Scheduler& scheduler, const QUuid& id)
    : InputSource(id, QFileInfo(filePath).completeBaseName(), true),
      filePath_(filePath),
      scheduler_(scheduler),
      player_(std::move(player)),
      audioTap_(std::make_shared<MediaFileAudioTap>()),
      fade_(scheduler),
      faderRamp_(scheduler) {
    audioTap_->attach(*player_);
    player_->setVolume(0.0f);
    connect(player_.get(), &MediaPlayer::statusChanged, this, [this]() { adoptLoadedItem(); });
    connect(player_.get(), &MediaPlayer::didPlayToEnd, this, [this]() { reachedEnd(); });
    // A player that left the loading state before the connection above was made may send no
    // further signal, so its result is picked up here; loaded_ keeps a later signal from repeating
    // the work.
    if (player_->status() != MediaItemStatus::loading) adoptLoadedItem();
    // The timer is cancelled in the destructor, so it never finds the input gone.
    timeObserver_ = scheduler_.every(timeTickInterval, [this]() { timeTick(); });
}

std::shared_ptr<MediaFileInput> MediaFileInput::open(const QString& filePath, Scheduler& scheduler,
                                                     AudioEngine* audioEngine, const QUuid& id) {
    return std::make_shared<MediaFileInput>(
        filePath, std::make_unique<FfmpegMediaPlayer>(filePath, scheduler, audioEngine), scheduler,
        id);
}

MediaFileInput::~MediaFileInput() {
    timeObserver_.cancel();
    fade_.stop();
    faderRamp_.stop();
    // player_ is destroyed before the QObject base drops its connections, so without this a signal
    // sent during its teardown would run the lambdas on a half-destroyed input.
    disconnect(player_.get(), nullptr, this, nullptr);
}

// ------------------------------------------------------------------ player access

void MediaFileInput::seek(double seconds) { player_->seekToSeconds(seconds); }

void MediaFileInput::setPlayerVolume(float volume) {
    // A volume set from outside (mute, a take) wins over the rest of a fader move.
    faderRamp_.stop();
    player_->setVolume(volume);
}

float MediaFileInput::playerVolume() const { return player_->volume(); }

void MediaFileInput::setAudioOutputDevice(const QString& uid) {
    player_->setAudioOutputDevice(uid);
}

MediaTime MediaFileInput::playerCurrentTime() const { return player_->currentTime(); }

bool MediaFileInput::hasNewFrameForItemTime(MediaTime itemTime) const {
    return player_->hasNewFrame(itemTime);
}

bool MediaFileInput::hasNewFrameAtCurrentTime() const {
    return player_->hasNewFrame(player_->currentTime());
}

FramePtr MediaFileInput::copyFrame(MediaTime itemTime) { return player_->copyFrame(itemTime); }

FramePtr MediaFileInput::copyCurrentFrame() { return player_->copyFrame(player_->currentTime()); }

// ------------------------------------------------------------------ published state

void MediaFileInput::setIsPlaying(bool playing) {
    if (playing == isPlaying_) return;
    isPlaying_ = playing;
    emit isPlayingChanged(playing);
    notifyChanged();
}

// Leaves out notifyChanged(), unlike the flag and mark setters, so a playback tick raises only the
// time signal.
void MediaFileInput::setCurrentTime(double seconds) {
    if (seconds == currentTime_) return;
    currentTime_ = seconds;
    emit currentTimeChanged(seconds);
}

void MediaFileInput::setMarkIn(std::optional<double> seconds) {
    if (seconds == markIn_) return;
    markIn_ = seconds;
    emit markInChanged(markIn_);
    notifyChanged();
}

void MediaFileInput::setMarkOut(std::optional<double> seconds) {
    if (seconds == markOut_) return;
    markOut_ = seconds;
    emit markOutChanged(markOut_);
    notifyChanged();
}

void MediaFileInput::setMarkIn() {
    // With the mark-out at 10 s and the time at 12 s the mark-in becomes 10; without a mark-out it
    // becomes 12.
    setMarkIn(markOut_ ? std::min(*markOut_, currentTime_) : currentTime_);
}

void MediaFileInput::setMarkOut() {
    if (!markIn_)
        setMarkOut(currentTime_);
    else
        setMarkOut(currentTime_ > *markIn_ ? currentTime_ : *markIn_);
}

void MediaFileInput::setLooping(bool looping) {
    if (looping == isLooping_) return;
    isLooping_ = looping;
    emit isLoopingChanged(looping);
    notifyChanged();
}

void MediaFileInput::adoptLoadedItem() {
    if (loaded_ || player_->status() == MediaItemStatus::loading) return;
    // Set before the signals go out, so a listener that causes another status change cannot start
    // a second adoption.
    loaded_ = true;
    const double duration = player_->status() == MediaItemStatus::ready ? player_->duration() : 0.0;
    if (duration != duration_) {
        duration_ = duration;
        emit durationChanged(duration_);
    }
    if (auto thumbnail = player_->thumbnail()) {
        thumbnail_ = std::move(thumbnail);
        emit thumbnailChanged();
    }
    if (auto size = player_->displaySize()) {
        naturalSize_ = size;
        emit naturalSizeChanged(naturalSize_);
    }
    notifyChanged();
    // Reported last, once duration and pictures are settled, because a listener may put another
    // input in this one's place.
    if (player_->status() == MediaItemStatus::failed) {
        failureReason_ = player_->failureReason();
        if (failureReason_.isEmpty()) failureReason_ = QStringLiteral("The file cannot be played.");
        emit openFailed(failureReason_);
    }
}

// ------------------------------------------------------------------ transport

void MediaFileInput::play() {
    fade_.stop();
    player_->setVolume(isMuted() ? 0.0f : faderGain_);
    player_->play();
    setIsPlaying(true);
}

void MediaFileInput::playSilently() {
    fade_.stop();
    player_->setVolume(0.0f);
    player_->play();
    setIsPlaying(true);
}

void MediaFileInput::pause() {
    fade_.stop();
    player_->pause();
    setIsPlaying(false);
}

void MediaFileInput::timeTick() {
    const double t = player_->currentTime().seconds();
    setCurrentTime(t);
    applyMarkOutRule(t);
}

void MediaFileInput::applyMarkOutRule(double seconds) {
    // A paused input may sit past its mark-out, for instance after a seek, without counting as
    // finished.
    if (!isPlaying_) return;
    // Tested once per tick, so playback can overrun the mark: with a mark-out at 10.0 and ticks at
    // 9.9 and 10.15, the second one acts.
    if (!markOut_ || seconds < *markOut_) return;
    loopOrFinish();
}

void MediaFileInput::reachedEnd() {
    // Only a run that is still playing really ended: an end that arrives after the
    // input was paused or faded out (or after the player was started again) is stale.
    if (!isPlaying_ || player_->isPlaying()) return;
    loopOrFinish();
}

void MediaFileInput::loopOrFinish() {
    if (isLooping_) {
        // isPlaying_ stays true, and the volume and a running fade carry on across the loop. The
        // play() call matters after a real end, where the player has already stopped.
        player_->seekToSeconds(markIn_.value_or(0.0));
        player_->play();
        return;
    }
    fade_.stop();
    player_->pause();
    // The flag is cleared before the signal, so a listener that calls play() again keeps its new
    // state.
    setIsPlaying(false);
    emit didFinishPlaying();
}

// ------------------------------------------------------------------ volume

void MediaFileInput::setFaderGain(float gain) {
    faderGain_ = gain;
    const float target = isMuted() ? 0.0f : gain;
    faderRamp_.start(player_->volume(), target, [this](float v) { player_->setVolume(v); });
}

void MediaFileInput::fadeOut(double duration) {
    fade_.stop();
    if (!isPlaying_) return;
    fade_.start(
        duration, player_->volume(), [this](float v) { player_->setVolume(v); },
        [this]() {
            // Paused before the volume goes back up, otherwise the fade would end in a burst of
            // sound at the full fader gain.
            player_->pause();
            setIsPlaying(false);
            // Ready for the next play(), which applies mute again.
            player_->setVolume(faderGain_);
        });
}

void MediaFileInput::stopFadeTimer() { fade_.stop(); }

bool MediaFileInput::isFading() const { return fade_.isRunning(); }

bool MediaFileInput::isFaderRamping() const { return faderRamp_.isRunning(); }

// ------------------------------------------------------------------ pictures and audio

FramePtr MediaFileInput::currentFrameImage() { return player_->peekFrame(player_->currentTime()); }

// May run on any thread, so it asks the player directly and reads none of the transport members,
// which the main thread changes without a lock.
FramePtr MediaFileInput::currentFrame() const {
    return player_->peekFrame(player_->shownTime());
}

FramePtr MediaFileInput::captureThumbnail() { return player_->peekFrame(player_->currentTime()); }

AudioBufferPtr MediaFileInput::latestAudioBuffer() const { return audioTap_->latestAudioBuffer(); }

std::vector<AudioBufferPtr> MediaFileInput::drainAudioBuffers(AudioConsumer consumer) {
    return audioTap_->drainAccumulatedBuffers(consumer);
}

} // namespace kalmo
