#pragma once

#include "core/AudioBuffer.h"
#include "core/AudioDeviceInfo.h"
#include "core/Frame.h"
#include "core/Scheduler.h"
#include "model/FrameProvider.h"
#include "model/InputSource.h"
#include "sources/ArrivedFrameSource.h"
#include "sources/AudioBufferQueues.h"
#include "sources/LiveAudioSource.h"
#include "sources/LiveAudioVolume.h"
#include "sources/NDIFrameBuffer.h"

#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kalmo {

class AudioEngine;
class AudioOutputSource;

// What the NDI and OMT inputs share: a source on the network received on a thread of
// its own while the input runs a receiver, its newest picture for the renderer and the
// views, its audio for Program audio, recording and the network outputs (one queue per
// consumer), the local playback of that audio through the audio engine with the
// lip-sync delay, the volume rules of every live audio source, and the tally flags.
//
// Main thread, except latestPixelBuffer(), currentFrame(), latestAudioBuffer() and
// drainAudioBuffers(), which any thread may call. The receiver's callbacks only queue work on the main
// thread; work queued by a receiver that has since been stopped is dropped, so a late
// frame or buffer never shows or plays on a stopped input. Pictures are handed over
// newest first: while one hand-over waits for the main thread, a newer picture takes
// the place of the waiting one, so a busy main thread never builds a queue of them.
class NetworkStreamInput : public InputSource, public LiveAudioSource, public FrameProvider, public ArrivedFrameSource {
    Q_OBJECT
public:
    using FrameCallback = std::function<void(FramePtr)>;
    using AudioCallback = std::function<void(AudioBufferPtr)>;

    ~NetworkStreamInput() override;

    bool hasAudio() const override { return true; }

    // Connects a receiver and starts its thread; nothing when one runs already. When the
    // layer refuses, the input stays without one and a later call tries again.
    void startReceiver();
    // Stops the receiver (its thread is joined within the receiver's time limit), clears
    // the picture and the audio, and stops the local playback.
    void stopReceiver();
    bool isReceiving() const { return session_ != nullptr; }
    // Joining the show starts the receiving, leaving it ends it.
    void start() override { startReceiver(); }
    void stop() override { stopReceiver(); }

    // The newest picture (32-bit BGRA); null before the first one and after a stop.
    FramePtr latestPixelBuffer() const;
    // --- FrameProvider: latestPixelBuffer().
    FramePtr currentFrame() const override { return latestPixelBuffer(); }
    // --- ArrivedFrameSource: every picture the receiver delivers, as it arrives on its
    // thread (not only the newest that reaches the main thread).
    void keepArrivedFrames(bool keep) override;
    std::vector<Arrived> takeArrivedFrames() override;
    // Held across receivers: a receiver started later reserves as many.
    void keepPicturesReady(std::size_t count) override;
    // The newest picture published to the views.
    NDIFrameBuffer& frameBuffer() { return frameBuffer_; }

    // Tally of the source: stored, and sent to the sender while a receiver runs. The
    // flags are sent again whenever a receiver starts.
    bool tallyOnProgram() const { return tallyOnProgram_; }
    bool tallyOnPreview() const { return tallyOnPreview_; }
    void setTally(bool onProgram, bool onPreview);

    // --- InputSource
    void setMuted(bool muted) override;

    // --- AudioDelayControllable
    double delayMilliseconds() const override { return delayMilliseconds_->load(); }
    void setDelayMilliseconds(double ms) override;
    bool excludedFromMainOutput() const override { return volume_.isExcluded(); }
    void setExcludedFromMainOutput(bool excluded) override;
    float level() const override;

    // --- RecordableAudioSource
    AudioBufferPtr latestAudioBuffer() const override { return audio_.latest(); }
    std::vector<AudioBufferPtr> drainAudioBuffers(AudioConsumer consumer) override {
        return audio_.drain(consumer);
    }
    DrainedAudio drainAudio(AudioConsumer consumer) override { return audio_.drainWithArrival(consumer); }
    // A network sender hands each block over together with the picture of the moment the
    // block begins (a frame's time stamp marks its first sample).
    bool soundBeginsOnArrival() const override { return true; }

    // --- LiveAudioSource
    void setVolume(float volume) override { volume_.setVolume(volume); }
    void fadeOut(double duration) override { volume_.fadeOut(duration); }
    void setOutputDevice(const std::optional<AudioDeviceInfo>& device) override;
    bool followsProgramSwitching() const override { return true; }
    void setFaderGain(float gain) override { volume_.setFaderGain(gain); }

    float lastRequestedVolume() const { return volume_.lastRequestedVolume(); }
    float faderGain() const { return volume_.faderGain(); }
    const std::optional<AudioDeviceInfo>& pendingOutputDevice() const { return pendingOutputDevice_; }
    // The volume the local playback plays at now.
    float playbackVolume() const { return playbackVolume_; }
    bool isFading() const { return volume_.isFading(); }
    bool isFaderRamping() const { return volume_.isRamping(); }
    // True while the local playback runs: from the first buffer after a start until the
    // receiver stops.
    bool isPlayingLocally() const { return playback_ != nullptr; }

    // The rate and channel count the local playback was last fed with.
    struct AudioFormat {
        double sampleRate = 0;
        int channelCount = 0;
        bool operator==(const AudioFormat&) const = default;
    };
    const std::optional<AudioFormat>& audioFormat() const { return audioFormat_; }

    // Audio queued by the current receiver that has not run yet (waiting for the main
    // thread or for its lip-sync delay).
    std::size_t pendingAudioCount() const;
    // Pictures the current receiver has delivered so far. Only the newest
    // of those that arrive while the main thread is busy is handed over.
    std::uint64_t receivedFrameCount() const;

signals:
    void delayMillisecondsChanged(double ms);
    void excludedFromMainOutputChanged(bool excluded);
    void tallyChanged(bool onProgram, bool onPreview);

protected:
    // `id` null makes a new one. Without an audio engine the audio still flows to the
    // queues and the level; only the local playback is missing.
    NetworkStreamInput(const QUuid& id, const QString& name, Scheduler& scheduler,
                       AudioEngine* audioEngine);

    // Makes the receiver with the two callbacks (they may be called on its thread at
    // once) and keeps it; false when the layer refused.
    virtual bool openReceiver(FrameCallback onFrame, AudioCallback onAudioFrame) = 0;
    // Ends and drops the receiver, joining its thread within its limit.
    virtual void closeReceiver() = 0;
    // Sends the stored tally through the running receiver.
    virtual void sendTally() = 0;
    // Has the running receiver keep `count` pictures ready (ReceivedFrameConverter).
    virtual void reserveReceivedPictures(std::size_t count) = 0;

    Scheduler& scheduler() const { return scheduler_; }

private:
    struct Session;

    void handleFrame(const FramePtr& frame);
    // `due`: the moment the buffer is to be heard (its arrival plus the delay).
    void handleAudio(const AudioBufferPtr& buffer, double due);
    // Runs the session's queued audio up to and including `sequence`, oldest first.
    static void runPendingAudio(const std::shared_ptr<Session>& session, std::uint64_t sequence);
    void ensurePlayback(const AudioBuffer& buffer);
    void openPlaybackOutput();
    void stopAudio();
    void applyPlaybackVolume(float volume);
    void endSession();

    Scheduler& scheduler_;
    QPointer<AudioEngine> audioEngine_;
    NDIFrameBuffer frameBuffer_;

    mutable std::mutex latestPixelBufferLock_;
    FramePtr latestPixelBuffer_;

    AudioBufferQueues audio_;
    // Read by the receiver's thread when a buffer arrives.
    std::shared_ptr<std::atomic<double>> delayMilliseconds_;
    LiveAudioVolume volume_;
    float playbackVolume_ = 0.0f;
    std::optional<AudioDeviceInfo> pendingOutputDevice_;
    std::shared_ptr<AudioOutputSource> playback_;
    std::optional<AudioFormat> audioFormat_;

    bool tallyOnProgram_ = false;
    bool tallyOnPreview_ = false;

    // Present while a receiver runs; what its callbacks queue is tied to it.
    std::shared_ptr<Session> session_;
    // Pictures kept for take while keepers want them (shared with the receiver's thread).
    struct ArrivedFrames;
    std::shared_ptr<ArrivedFrames> arrived_;
    std::size_t picturesReady_ = 0;
};

} // namespace kalmo
