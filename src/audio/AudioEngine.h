#pragma once

#include "audio/AudioBackend.h"
#include "audio/AudioMixStream.h"
#include "audio/AudioOutputSource.h"
#include "core/AudioDeviceInfo.h"

#include <QObject>
#include <map>
#include <memory>
#include <optional>

namespace kalmo {

// The audio engine layer: the device lists of the audio system, and one mixed output
// stream per output device that any number of sources feed. Main thread, except the
// sources themselves, which are thread-safe.
class AudioEngine : public QObject {
    Q_OBJECT
public:
    static constexpr int sampleRate = AudioBackend::sampleRate;
    static constexpr int channelCount = AudioBackend::channelCount;

    explicit AudioEngine(std::unique_ptr<AudioBackend> backend, QObject* parent = nullptr);
    ~AudioEngine() override;

    // The Qt Multimedia backend when an audio server lists an output device, else the
    // null backend (one log line says so).
    static std::unique_ptr<AudioEngine> createDefault(QObject* parent = nullptr);

    AudioBackend& backend() { return *backend_; }
    bool isNullBackend() const;

    QList<AudioDeviceInfo> outputDevices() const;
    QList<AudioDeviceInfo> inputDevices() const;
    std::optional<AudioDeviceInfo> defaultOutputDevice() const;
    std::optional<AudioDeviceInfo> defaultInputDevice() const;
    // The output device with this uid (or id), if the backend lists it.
    std::optional<AudioDeviceInfo> outputDevice(const QString& uid) const;
    // The input device with this uid (or id), if the backend lists it.
    std::optional<AudioDeviceInfo> inputDevice(const QString& uid) const;

    // A capture stream on the input device `uid` (see AudioBackend::openInput); null
    // when the backend does not list it.
    std::unique_ptr<AudioInputStream> openInput(const QString& uid, AudioBackend::CaptureFn captured,
                                                AudioBackend::CaptureFailedFn failed);

    // Reads the device lists again and sends devicesChanged when they, or a default
    // device, differ from what was last seen: for audio systems that do not announce
    // every change (Qt Multimedia over PulseAudio updates its lists silently).
    void checkDevices();

    // A new source feeding the mixed stream of the output device `deviceUid`; empty, or
    // a uid the backend does not list, means the default output device. `queueLimit`
    // bounds the frames the source keeps queued (see AudioOutputSource); a live source is
    // held to the output's clock.
    std::shared_ptr<AudioOutputSource> addSource(const QString& deviceUid = {},
                                                 int queueLimit = AudioOutputSource::maxQueuedFrames,
                                                 AudioOutputSource::Timing timing = AudioOutputSource::Timing::own);
    // Open mixed streams (one per device in use).
    std::size_t streamCount() const { return streams_.size(); }
    // True when the mixed stream of the output device `deviceUid` (empty: the default
    // output) could not be opened or has failed since; false while nothing plays there.
    // A failed stream is opened again whenever the device lists change and its device is
    // listed.
    bool outputFailed(const QString& deviceUid = {}) const;

signals:
    // Either device list or a default device changed.
    void devicesChanged();

private:
    struct DeviceSnapshot {
        QList<AudioDeviceInfo> outputs;
        QList<AudioDeviceInfo> inputs;
        QString defaultOutputId;
        QString defaultInputId;
        bool operator==(const DeviceSnapshot&) const = default;
    };
    DeviceSnapshot snapshot() const;
    QString resolveOutputId(const QString& uid);
    // The backend id `uid` plays on: the listed device, else the default output.
    QString outputIdFor(const QString& uid) const;
    void reapIdleStreams();
    void openBackendStream(const QString& id, const std::shared_ptr<AudioMixStream>& stream);
    void retryFailedStreams();
    void devicesDidChange();

    std::unique_ptr<AudioBackend> backend_;
    std::map<QString, std::shared_ptr<AudioMixStream>> streams_;
    QString lastUnknownUid_;
    DeviceSnapshot seen_;
};

} // namespace kalmo
