#pragma once

#include "audio/AudioConverter.h"
#include "core/AudioDeviceInfo.h"
#include "core/Scheduler.h"
#include "model/InputSource.h"
#include "sources/AudioBufferQueues.h"
#include "sources/LiveAudioSource.h"
#include "sources/LiveAudioVolume.h"

#include <QString>
#include <memory>
#include <optional>

namespace kalmo {

class AudioEngine;
class AudioInputStream;
class AudioOutputSource;

// A microphone or audio interface as an input of the show. It has no picture. What the
// device captures is converted to 48 kHz stereo float planar (a mono device feeds both
// channels at full level; with more channels, odd-numbered ones go left and
// even-numbered ones right, every one at full level), held back by the lip-sync delay,
// kept as the newest buffer and in one drain queue per consumer, metered, and played on
// the chosen output device at the playback volume of the live-source rules. It is heard
// whatever is on Program and starts excluded from the main output, so it is silent
// until the operator lets it in.
//
// A device that is gone or busy leaves the input silent, with one log line saying why;
// nothing else changes. Main thread, except the RecordableAudioSource calls.
class AudioDeviceInput final : public InputSource, public LiveAudioSource {
    Q_OBJECT
public:
    // Seconds between two "still delivering" log lines at most.
    static constexpr double heartbeatInterval = 2.0;

    AudioDeviceInput(AudioDeviceInfo device, AudioEngine& engine, Scheduler& scheduler);
    ~AudioDeviceInput() override;

    InputKind kind() const override { return InputKind::audioDevice; }
    bool hasAudio() const override { return true; }
    const AudioDeviceInfo& device() const { return device_; }

    // Opens the device's capture unless it is open already. Returns at once; a device
    // that cannot be opened leaves the input silent (one log line).
    void start() override;
    // Closes the capture. Buffers already captured and waiting out the delay are still
    // handled; the level and the newest buffer keep their last values; playback runs on.
    void stop() override;
    bool isCapturing() const { return stream_ != nullptr; }

    void setMuted(bool muted) override;

    // --- AudioDelayControllable
    double delayMilliseconds() const override { return delayMilliseconds_; }
    void setDelayMilliseconds(double ms) override;
    bool excludedFromMainOutput() const override { return volume_.isExcluded(); }
    void setExcludedFromMainOutput(bool excluded) override;
    float level() const override { return level_; }

    // --- RecordableAudioSource (any thread)
    AudioBufferPtr latestAudioBuffer() const override { return queues_.latest(); }
    std::vector<AudioBufferPtr> drainAudioBuffers(AudioConsumer consumer) override {
        return queues_.drain(consumer);
    }

    // --- LiveAudioSource
    void setVolume(float volume) override { volume_.setVolume(volume); }
    void fadeOut(double duration) override { volume_.fadeOut(duration); }
    void setOutputDevice(const std::optional<AudioDeviceInfo>& device) override;
    bool followsProgramSwitching() const override { return false; }
    void setFaderGain(float gain) override { volume_.setFaderGain(gain); }

    float lastRequestedVolume() const { return volume_.lastRequestedVolume(); }
    float faderGain() const { return volume_.faderGain(); }
    // What the local playback plays at now.
    float playbackVolume() const { return playbackVolume_; }
    // The chosen output device; absent means the system default.
    const std::optional<AudioDeviceInfo>& pendingOutputDevice() const {
        return pendingOutputDevice_;
    }
    // The backend id of the device the playback runs on; empty before the first buffer.
    QString playbackDeviceId() const;

signals:
    void levelChanged(float level);
    void delayMillisecondsChanged(double ms);
    void excludedFromMainOutputChanged(bool excluded);
    void latestAudioBufferChanged();

private:
    struct Capture;

    void handle(const AudioBufferPtr& captured);
    void captureFailed(std::uint64_t generation, const QString& reason);
    void devicesChanged();
    void closeCapture();
    void logFailure(const QString& reason);
    void applyPlaybackVolume(float volume);
    void startPlayback();

    const AudioDeviceInfo device_;
    AudioEngine& engine_;
    Scheduler& scheduler_;
    double delayMilliseconds_ = 0.0;
    float level_ = 0.0f;
    float playbackVolume_ = 0.0f;
    std::optional<AudioDeviceInfo> pendingOutputDevice_;
    LiveAudioVolume volume_;
    AudioBufferQueues queues_;
    AudioConverter converter_;
    std::shared_ptr<Capture> capture_;
    std::unique_ptr<AudioInputStream> stream_;
    std::uint64_t streamGeneration_ = 0;
    std::shared_ptr<AudioOutputSource> output_;
    std::optional<double> lastDeliverHeartbeat_;
    bool hasLoggedConversionFailure_ = false;
    QString lastLoggedFailure_;
};

} // namespace kalmo
