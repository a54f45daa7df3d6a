#pragma once

#include "core/FramePool.h"
#include "core/Scheduler.h"
#include "sources/MediaPlayer.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

struct AVFrame;

namespace kalmo {

class AudioEngine;
class AudioOutputSource;

// The media player on FFmpeg. One thread per player opens the file (never the main
// thread) through MediaFileCheck, demuxes and decodes ahead of the clock into a small
// bounded read-ahead (while playing at most maxHeldFrames pictures and maxHeldBytes of
// them held, while paused pausedHeldFrames; about audioReadAhead seconds of audio), turns
// pictures into 32-bit BGRA and hands each audio block to the output device
// audioOutputLead before the clock reaches it and to the hook when the clock reaches it.
// The clock is the scheduler's now(), so tests drive playback by moving a manual
// scheduler's time.
//
// A file that cannot be opened or decoded gives a player whose status is failed: it
// shows nothing, plays silence, logs one line saying why and gives the reason in
// failureReason(). A file is played only when a first picture or block of sound of it
// decodes.
//
// Every player costs few threads: its own, and decoderThreadsFor() threads for its
// picture, set when the file opens (a decoder's threads cannot change while it runs).
class FfmpegMediaPlayer final : public MediaPlayer {
    Q_OBJECT
public:
    static constexpr int maxHeldFrames = 8;
    // Pictures due up to this long ago are kept: a composition the main thread takes up
    // late shows the clip as it stood at its tick's beat, at most half a period back
    // (half of 23.98 fps's period is 21 ms).
    static constexpr double shownLookBack = 0.025;
    // The picture on show and the next: all a paused player holds. Never fewer while
    // playing, whatever the pictures' size.
    static constexpr int pausedHeldFrames = 2;
    // One decoder thread keeps up with pictures up to this size in real time with room
    // to spare (1080p H.264 decodes at about 190 pictures a second on one core here);
    // larger ones get two (4K H.264 at 55 Mbit/s decodes at about 26 a second on one).
    static constexpr std::int64_t oneThreadPixels = std::int64_t(1920) * 1088;
    static int decoderThreadsFor(int width, int height);

    // The check a player makes of its file, made of the open descriptor `fd` (a regular
    // file that passed MediaFileCheck; read from its start, through a descriptor of its
    // own, so `fd` stays open) without playing it: the file is media when a picture or
    // sound stream of it opens and something of it decodes. Returns why it is not media;
    // empty when it is. `path` names the file (its extension helps to tell the container).
    // Any thread.
    static QString probe(int fd, const QString& path);
    // Pictures held are bounded by their bytes as well; at least two are always held
    // (the one on show and the next), whatever their size.
    static constexpr std::size_t maxHeldBytes = std::size_t(256) << 20;
    // The largest picture decoded: 8K (8192 x 4320, either way up). A video track of
    // larger pictures is refused with one log line; the file's sound still plays.
    static constexpr int maxPictureExtent = 8192;
    static constexpr std::int64_t maxPicturePixels = std::int64_t(8192) * 4320;
    static constexpr double audioReadAhead = 0.5;
    // Audio blocks go to the output device this long before the clock reaches them:
    // what an output source gathers before it starts, so sound and picture stay
    // together. The hook does not get this lead.
    static constexpr double audioOutputLead = 0.05;

    // `audioEngine` may be null: the player then plays its audio nowhere (the hook still
    // sees every block).
    FfmpegMediaPlayer(const QString& filePath, Scheduler& scheduler,
                      AudioEngine* audioEngine = nullptr, QObject* parent = nullptr);
    ~FfmpegMediaPlayer() override;

    QString filePath() const override { return filePath_; }
    MediaItemStatus status() const override;
    QString failureReason() const override;
    double duration() const override;
    bool hasVideo() const override;
    bool hasAudio() const override;
    std::optional<QSizeF> displaySize() const override;
    FramePtr thumbnail() const override;

    void play() override;
    void pause() override;
    bool isPlaying() const override;
    MediaTime currentTime() const override;
    MediaTime itemTimeAt(double at) const override;
    using MediaPlayer::seek;
    void seek(MediaTime time, MediaTime toleranceBefore, MediaTime toleranceAfter) override;
    void setLooping(bool looping) override;
    bool isLooping() const override;

    bool hasNewFrame(MediaTime itemTime) const override;
    FramePtr copyFrame(MediaTime itemTime) override;
    FramePtr peekFrame(MediaTime itemTime) const override;

    void setVolume(float volume) override;
    float volume() const override;
    void setMuted(bool muted) override;
    bool isMuted() const override;
    void setAudioOutputDevice(const QString& uid) override;
    QString audioOutputDevice() const override;
    void setAudioHook(AudioHook hook) override;

    // Waits until the player's thread has done all it can at the clock's present
    // reading: the file opened, the read-ahead filled, due audio handed over, the end
    // noticed. For tests and benchmarks; false on timeout.
    bool settle(double timeoutSeconds = 10.0);
    // Pictures the player holds right now (read-ahead plus the one on show), and their
    // bytes.
    int heldFrameCount() const;
    std::size_t heldFrameBytes() const;
    // Pictures decoded and converted since the player was made.
    std::uint64_t convertedFrameCount() const;

private:
    struct Decoder;
    struct QueuedFrame {
        FramePtr frame;
        double pts = 0.0;
        double showAt = 0.0;
    };
    struct QueuedAudio {
        AudioBufferPtr block;
        double pts = 0.0;
    };
    struct SeekRequest {
        double target = 0.0;
        double toleranceBefore = 0.0;
        double toleranceAfter = 0.0;
    };

    void run();
    // One unit of work with the lock held on entry and exit; false when there is none.
    bool step(std::unique_lock<std::mutex>& lock);
    double itemTimeLocked() const;
    // The item time at scheduler time `at`.
    double itemTimeLocked(double at) const;
    std::size_t heldFrameBytesLocked() const;
    // Whether the read-ahead has room for one more picture.
    bool roomForPictureLocked() const;
    // Keeps the picture on show now as the one shown until a newer one is due.
    void holdShownPictureLocked();
    void requestSeekLocked(const SeekRequest& request, bool keepOutput = false);
    void applyOutputGainLocked();
    void postToMain(std::function<void(FfmpegMediaPlayer&)> fn);
    // Main thread: sends playingChanged when the reported state really changes.
    void reportPlaying(bool playing);
    // Decoder side, called without the lock.
    // Logs `logLine` (none when empty) and keeps `reason` as the failure reason.
    void failWith(const QString& logLine, const QString& reason);
    // Opens the container over the decoder's descriptor and the decoders of its best
    // picture and sound streams. Returns why the file is not media (empty when at least
    // one decoder opened); with `log` each refusal also gets its one log line.
    static QString openStreams(Decoder& d, const QString& path, bool log);
    bool openFile();
    bool decodeVideo();
    bool decodeAudio();
    void commitVideo(AVFrame* frame, double pts, double showAt);
    void commitAudio(AVFrame* frame, double pts);
    void performSeek(const SeekRequest& request);

    const QString filePath_;
    Scheduler& scheduler_;
    AudioEngine* audioEngine_;
    std::unique_ptr<Decoder> decoder_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable settled_;
    bool stop_ = false;
    std::uint64_t settleRequest_ = 0;
    std::uint64_t settleDone_ = 0;

    // item
    MediaItemStatus status_ = MediaItemStatus::loading;
    QString failureReason_;
    double duration_ = 0.0;
    bool hasVideo_ = false;
    bool hasAudio_ = false;
    std::optional<QSizeF> displaySize_;
    FramePtr thumbnail_;

    // clock and transport
    bool playing_ = false;
    double anchorItem_ = 0.0;
    double anchorHost_ = 0.0;
    bool looping_ = false;
    std::optional<SeekRequest> pendingSeek_;
    std::uint64_t generation_ = 0;
    bool demuxEnded_ = false;  // every packet read and every decoder drained
    double endTime_ = 0.0;     // valid once demuxEnded_

    // read-ahead
    std::deque<QueuedFrame> frames_;
    QueuedFrame current_;
    bool currentCopied_ = true;
    std::deque<QueuedAudio> audio_;
    // Blocks the device has been given but the clock has not reached yet (for the hook).
    std::deque<QueuedAudio> unheard_;
    double queuedAudioSeconds_ = 0.0;
    std::uint64_t convertedFrames_ = 0;

    // audio out
    float volume_ = 1.0f;
    bool muted_ = false;
    QString outputUid_;
    std::shared_ptr<AudioOutputSource> output_;
    AudioHook hook_;

    bool reportedPlaying_ = false;  // main thread only

    std::thread thread_;
};

} // namespace kalmo
