#pragma once

#include "core/AudioBuffer.h"
#include "core/Frame.h"
#include "core/MediaTime.h"

#include <QObject>
#include <QSizeF>
#include <QString>
#include <functional>
#include <optional>

namespace kalmo {

// How far a player got with opening its item.
enum class MediaItemStatus { loading, ready, failed };

// Plays one media file: transport (play, pause, seek, loop, end of item), the newest
// decoded picture for an item time, the picture at time zero, the display size, an
// audio hook and audio output to a device. Called on the main thread, except that a
// render thread may also call currentTime(), hasNewFrame(), copyFrame() and
// peekFrame(); every signal arrives on the main thread. Times are item times
// (0 = start).
//
// Abstract, so that inputs can be tested on a fake player; FfmpegMediaPlayer is the one
// the application uses.
class MediaPlayer : public QObject {
    Q_OBJECT
public:
    // Seconds at timescale 600: how the mixer and the transport express seek times.
    static constexpr std::int32_t timescale = 600;
    // A tolerance that accepts any frame: the seek lands on the nearest earlier sync point.
    static constexpr MediaTime infiniteTolerance() { return MediaTime(INT64_MAX / 4, 1); }

    ~MediaPlayer() override;

    // The file the player plays.
    virtual QString filePath() const = 0;
    virtual MediaItemStatus status() const = 0;
    // Once the status is failed: why, as the operator reads it. Empty otherwise.
    virtual QString failureReason() const { return {}; }
    // Known once the status is ready; 0 before and when the item failed.
    virtual double duration() const = 0;
    virtual bool hasVideo() const = 0;
    virtual bool hasAudio() const = 0;
    // The upright size of the picture (the file's rotation applied); absent without video.
    virtual std::optional<QSizeF> displaySize() const = 0;
    // The picture at time zero; null until decoded and for a file without pictures.
    virtual FramePtr thumbnail() const = 0;

    // --- transport
    virtual void play() = 0;
    virtual void pause() = 0;
    // True while the player runs (its rate is not zero).
    virtual bool isPlaying() const = 0;
    // The item time now, from the player's clock.
    virtual MediaTime currentTime() const = 0;
    // The item time the clock shows at scheduler time `at` (a moment just past or just
    // ahead): what a composition made for that moment shows.
    virtual MediaTime itemTimeAt(double /*at*/) const { return currentTime(); }
    // The item time a picture taken now shows: a composition's moment when one runs on
    // this thread, the present otherwise.
    MediaTime shownTime() const;
    // Moves to `time`. The picture shown afterwards lies within
    // [time - toleranceBefore, time + toleranceAfter]; zero tolerances are exact. Until
    // that picture is decoded, copyFrame() and peekFrame() give the picture that was on
    // show when the seek came (so a clip on air never shows nothing meanwhile).
    virtual void seek(MediaTime time, MediaTime toleranceBefore, MediaTime toleranceAfter) = 0;
    // Exact seek.
    void seek(MediaTime time) { seek(time, MediaTime(0, 1), MediaTime(0, 1)); }
    // Exact seek to `seconds` at timescale 600.
    void seekToSeconds(double seconds) { seek(MediaTime::fromSeconds(seconds, timescale)); }
    // When on, the end of the item wraps to zero and playback runs on without an end event.
    virtual void setLooping(bool looping) = 0;
    virtual bool isLooping() const = 0;

    // --- pictures (32-bit BGRA)
    // True when the newest picture for `itemTime` differs from the one last copied.
    virtual bool hasNewFrame(MediaTime itemTime) const = 0;
    // The newest decoded picture whose time is at or before `itemTime` (null if none);
    // the same picture again when nothing newer is due. Never decodes.
    virtual FramePtr copyFrame(MediaTime itemTime) = 0;
    // The picture copyFrame() would give for `itemTime`, without counting it as copied.
    virtual FramePtr peekFrame(MediaTime itemTime) const {
        return const_cast<MediaPlayer*>(this)->copyFrame(itemTime);
    }

    // --- audio
    // 0...1 playback volume; the output device hears block × volume (0 when muted).
    virtual void setVolume(float volume) = 0;
    virtual float volume() const = 0;
    virtual void setMuted(bool muted) = 0;
    virtual bool isMuted() const = 0;
    // The output device's uid; empty: the system default output device.
    virtual void setAudioOutputDevice(const QString& uid) = 0;
    virtual QString audioOutputDevice() const = 0;
    // Called on the player's own thread with every decoded audio block, in order, when
    // the player's clock reaches it: 32-bit float planar in the file's own rate and
    // channel count, volume not applied, its timestamp the scheduler's time at which its
    // first sample is heard. Null removes the hook. The player keeps the hook (and what
    // it holds) alive for as long as it can call it.
    using AudioHook = std::function<void(const AudioBufferPtr&)>;
    virtual void setAudioHook(AudioHook hook) = 0;

signals:
    void statusChanged(kalmo::MediaItemStatus status);
    void playingChanged(bool playing);
    // The item played to its end and the player stopped there (not sent while looping,
    // nor for a run that a seek or a new play() overtook).
    void didPlayToEnd();

protected:
    explicit MediaPlayer(QObject* parent = nullptr) : QObject(parent) {}
};

} // namespace kalmo
