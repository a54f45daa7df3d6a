#pragma once

#include "core/Frame.h"
#include "core/MediaTime.h"
#include "core/Scheduler.h"
#include "model/FrameProvider.h"
#include "model/InputSource.h"
#include "sources/FadeOut.h"
#include "sources/FaderRamp.h"
#include "sources/MediaPlayer.h"
#include "sources/RecordableAudioSource.h"

#include <QSizeF>
#include <QString>
#include <memory>
#include <optional>

namespace kalmo {

class AudioEngine;
class MediaFileAudioTap;

// One video file as an input: its own player, the transport state the transport
// controls show and edit (playing, current time, duration, marks, loop), an event when
// a play-through ends without looping, the picture for the renderer, and the file's
// audio for recording and the network outputs through its audio tap.
//
// Main thread only, except currentFrame(), latestAudioBuffer() and drainAudioBuffers(),
// which any thread may call. Every timer of the input stops when the input is released.
class MediaFileInput final : public InputSource, public RecordableAudioSource, public FrameProvider {
    Q_OBJECT
public:
    // How often the transport time is published and the mark-out tested.
    static constexpr double timeTickInterval = 0.25;

    // Takes over `player` (already made for `filePath`). `id` null makes a new id.
    MediaFileInput(const QString& filePath, std::unique_ptr<MediaPlayer> player,
                   Scheduler& scheduler, const QUuid& id = QUuid());
    // An input playing `filePath` through the FFmpeg player; its audio goes to
    // `audioEngine` when one is given.
    static std::shared_ptr<MediaFileInput> open(const QString& filePath, Scheduler& scheduler,
                                                AudioEngine* audioEngine = nullptr,
                                                const QUuid& id = QUuid());
    ~MediaFileInput() override;

    // --- InputSource
    InputKind kind() const override { return InputKind::mediaFile; }
    // True for every file, whether or not it has an audio track.
    bool hasAudio() const override { return true; }

    QString filePath() const { return filePath_; }

    // --- the player. Start playback only through play() and stop it only through
    // pause(), so the playing flag, the volume and the fade timer stay consistent.
    MediaPlayer& player() { return *player_; }
    const MediaPlayer& player() const { return *player_; }
    // Seeks the player to `seconds` (timescale 600), exactly.
    void seek(double seconds);
    // The player's volume (not the fader gain); mute handling and PIP transitions set it.
    void setPlayerVolume(float volume);
    float playerVolume() const;
    // The uid of the device the file's audio plays on; empty: the system default.
    void setAudioOutputDevice(const QString& uid);
    // The player's item time now (finer than the published currentTime()).
    MediaTime playerCurrentTime() const;
    // Whether a picture not yet copied is ready for `itemTime` / for the player's time now.
    bool hasNewFrameForItemTime(MediaTime itemTime) const;
    bool hasNewFrameAtCurrentTime() const;
    // The newest picture for `itemTime` / the player's time now (32-bit BGRA), or null.
    FramePtr copyFrame(MediaTime itemTime);
    FramePtr copyCurrentFrame();

    // --- transport state (published)
    bool isPlaying() const { return isPlaying_; }
    // The player's time at the last time tick, in seconds.
    double currentTime() const { return currentTime_; }
    // The file's duration in seconds once loaded; 0 before and for a file that failed.
    double duration() const { return duration_; }
    std::optional<double> markIn() const { return markIn_; }
    std::optional<double> markOut() const { return markOut_; }
    bool isLooping() const { return isLooping_; }
    // The picture at time zero once loaded; null before and without pictures.
    FramePtr thumbnail() const { return thumbnail_; }
    // The upright display size of the first video track once loaded.
    std::optional<QSizeF> naturalSize() const { return naturalSize_; }
    // Why the file is not played, once its player has failed (see openFailed()); empty
    // while it loads and when it plays.
    QString failureReason() const { return failureReason_; }

    // Set the marks as given (the scrub bar, the project loader); no ordering.
    void setMarkIn(std::optional<double> seconds);
    void setMarkOut(std::optional<double> seconds);
    // Set a mark at the current time, keeping mark-in <= mark-out.
    void setMarkIn();
    void setMarkOut();
    void setLooping(bool looping);

    // --- operations
    // Cancels a running fade-out, sets the volume (0 when muted, else the fader gain),
    // starts the player. Never seeks.
    void play();
    // Cancels a running fade-out and starts the player at volume 0: a look at the file
    // that is not heard (a tile playing a file that is not on Program).
    void playSilently();
    // Cancels a running fade-out and pauses the player.
    void pause();
    // The input's fader gain: the playing volume when not muted.
    float faderGain() const { return faderGain_; }
    // Stores the gain and ramps the player volume to it (0 when muted) in 6 steps of 2.5 ms.
    void setFaderGain(float gain);
    // Fades the player volume to 0 in 20 steps over `duration` seconds, then pauses and
    // restores the volume to the fader gain. A duration <= 0 does all of that at once.
    // Does nothing but cancel a running fade while not playing.
    void fadeOut(double duration);
    // Cancels a running fade-out (the volume stays where it is).
    void stopFadeTimer();
    bool isFading() const;
    bool isFaderRamping() const;

    // The picture at the player's current time (32-bit BGRA), or null.
    FramePtr currentFrameImage();
    // --- FrameProvider: the player's picture at its current time. It is not counted
    // as copied, so hasNewFrameAtCurrentTime() still tells whether a picture has come.
    FramePtr currentFrame() const override;
    FramePtr captureThumbnail();

    // --- RecordableAudioSource: 48 kHz stereo float planar buffers from the audio tap.
    AudioBufferPtr latestAudioBuffer() const override;
    std::vector<AudioBufferPtr> drainAudioBuffers(AudioConsumer consumer) override;

signals:
    void isPlayingChanged(bool playing);
    void currentTimeChanged(double seconds);
    void durationChanged(double seconds);
    void markInChanged(std::optional<double> seconds);
    void markOutChanged(std::optional<double> seconds);
    void isLoopingChanged(bool looping);
    void thumbnailChanged();
    void naturalSizeChanged(std::optional<QSizeF> size);
    // Playback stopped at the mark-out or at the end of the file without looping.
    // Not sent by pause() nor by a completed fade-out.
    void didFinishPlaying();
    // The file turned out not to be playable media; the show puts a missing input with
    // this reason in its place. Sent at most once.
    void openFailed(const QString& reason);

private:
    void setIsPlaying(bool playing);
    void setCurrentTime(double seconds);
    void timeTick();
    void applyMarkOutRule(double seconds);
    void reachedEnd();
    void loopOrFinish();
    void adoptLoadedItem();

    const QString filePath_;
    Scheduler& scheduler_;
    std::unique_ptr<MediaPlayer> player_;
    // Also held by the player's audio hook: the tap goes when the player goes.
    std::shared_ptr<MediaFileAudioTap> audioTap_;

    bool isPlaying_ = false;
    double currentTime_ = 0.0;
    double duration_ = 0.0;
    std::optional<double> markIn_;
    std::optional<double> markOut_;
    bool isLooping_ = false;
    FramePtr thumbnail_;
    std::optional<QSizeF> naturalSize_;
    QString failureReason_;
    bool loaded_ = false;
    float faderGain_ = 1.0f;

    TimerHandle timeObserver_;
    FadeOut fade_;
    FaderRamp faderRamp_;
};

} // namespace kalmo
