/*
 * Stands in for a real media player in tests of code that drives one. It decodes nothing and has
 * no clock of its own: the test sets status, time and frame through the control methods, and the
 * MediaPlayer methods report them back. Calls that tests may want to count or inspect are recorded
 * in public members. Signals are emitted directly from the call that causes them, so their effects
 * are visible as soon as it returns.
 */
#pragma once

#include "sources/MediaPlayer.h"

#include <vector>

namespace kalmo::test {

// A player whose item and clock the test sets: it records what it was told and emits
// what the test asks for.
class FakeMediaPlayer final : public MediaPlayer {
public:
    explicit FakeMediaPlayer(QString path = QStringLiteral("/media/clip.mov"))
        : path_(std::move(path)) {}
    // The counter is shared, so a test that copied the pointer beforehand can still read it after
    // the player is gone.
    ~FakeMediaPlayer() override { ++*destroyed; }

    QString filePath() const override { return path_; }
    MediaItemStatus status() const override { return status_; }
    QString failureReason() const override { return failureReason_; }
    double duration() const override { return duration_; }
    // Video follows from the display size alone: finishLoading() with no size gives an item with
    // sound only.
    bool hasVideo() const override { return size_.has_value(); }
    bool hasAudio() const override { return true; }
    std::optional<QSizeF> displaySize() const override { return size_; }
    FramePtr thumbnail() const override { return thumbnail_; }

    // Every call is counted, but the signal is sent only when the state changes. pause() works the
    // same way.
    void play() override {
        ++playCalls;
        if (playing_) return;
        playing_ = true;
        emit playingChanged(true);
    }
    void pause() override {
        ++pauseCalls;
        if (!playing_) return;
        playing_ = false;
        emit playingChanged(false);
    }
    bool isPlaying() const override { return playing_; }
    MediaTime currentTime() const override { return time_; }
    // Tolerances are ignored and the time lands exactly on the target. The frame stays as it is
    // until the test sets another.
    void seek(MediaTime time, MediaTime, MediaTime) override {
        seeks.push_back(time.seconds());
        time_ = time;
    }
    void setLooping(bool looping) override { looping_ = looping; }
    bool isLooping() const override { return looping_; }
    // A frame is new until copyFrame() takes it; peekFrame() leaves it new. The requested time
    // plays no part.
    bool hasNewFrame(MediaTime) const override { return frame_ && !copied_; }
    FramePtr peekFrame(MediaTime) const override { return frame_; }
    FramePtr copyFrame(MediaTime) override {
        copied_ = true;
        return frame_;
    }
    void setVolume(float volume) override {
        volume_ = volume;
        volumes.push_back(volume);
    }
    float volume() const override { return volume_; }
    void setMuted(bool muted) override { muted_ = muted; }
    bool isMuted() const override { return muted_; }
    void setAudioOutputDevice(const QString& uid) override { uid_ = uid; }
    QString audioOutputDevice() const override { return uid_; }
    void setAudioHook(AudioHook hook) override { hook_ = std::move(hook); }

    // --- test controls
    void finishLoading(double duration, std::optional<QSizeF> size = QSizeF(1920, 1080),
                       FramePtr thumbnail = Frame::create(PixelFormat::BGRA, 4, 4)) {
        status_ = MediaItemStatus::ready;
        duration_ = duration;
        size_ = size;
        thumbnail_ = std::move(thumbnail);
        emit statusChanged(status_);
    }
    // The file could not be opened or decoded.
    void failLoading(const QString& reason = QStringLiteral("It is not a regular file.")) {
        status_ = MediaItemStatus::failed;
        failureReason_ = reason;
        emit statusChanged(status_);
    }
    // Moves the clock without adding to seeks, so seeks holds only what the code under test asked
    // for. The time is kept in steps of 1/600 second: 0.5 becomes 300/600.
    void setTime(double seconds) { time_ = MediaTime::fromSeconds(seconds, 600); }
    // The player reached the end of its item and stopped there.
    void reachEnd() {
        // The state changes without playingChanged; didPlayToEnd is the only signal sent.
        playing_ = false;
        emit didPlayToEnd();
    }
    void setFrame(FramePtr frame) {
        frame_ = std::move(frame);
        copied_ = false;
    }
    // Runs the hook on the calling thread; without a hook the block is dropped.
    void deliver(const AudioBufferPtr& block) {
        if (hook_) hook_(block);
    }
    bool hasHook() const { return static_cast<bool>(hook_); }

    std::vector<double> seeks;
    std::vector<float> volumes;
    int playCalls = 0;
    int pauseCalls = 0;
    std::shared_ptr<int> destroyed = std::make_shared<int>(0);

private:
    QString path_;
    MediaItemStatus status_ = MediaItemStatus::loading;
    QString failureReason_;
    double duration_ = 0.0;
    std::optional<QSizeF> size_;
    FramePtr thumbnail_;
    bool playing_ = false;
    MediaTime time_;
    bool looping_ = false;
    FramePtr frame_;
    // Starts as true and is cleared by setFrame().
    bool copied_ = true;
    float volume_ = 1.0f;
    bool muted_ = false;
    QString uid_;
    AudioHook hook_;
};

} // namespace kalmo::test
