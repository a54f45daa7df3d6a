#pragma once

#include "audio/AudioBackend.h"

#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace kalmo {

// The backend where no audio server runs: device lists that tests set, and output
// streams that play nowhere. Nothing pulls a stream by itself; renderOutput() pulls
// one on demand, which is how tests hear what the engine mixed. Capture streams open on
// listed input devices and deliver only what captureInput() hands them.
class NullAudioBackend final : public AudioBackend {
public:
    NullAudioBackend();
    ~NullAudioBackend() override;

    QString name() const override { return QStringLiteral("null"); }
    QList<AudioDeviceInfo> outputDevices() const override;
    QList<AudioDeviceInfo> inputDevices() const override;
    QString defaultOutputId() const override;
    QString defaultInputId() const override;
    std::unique_ptr<AudioOutputStream> openOutput(const QString& deviceId,
                                                  RenderFn render) override;
    std::unique_ptr<AudioInputStream> openInput(const QString& deviceId, CaptureFn captured,
                                                CaptureFailedFn failed) override;

    // Replaces the device lists and the defaults, then reports the change (unless the
    // backend was told to keep quiet).
    void setDevices(const QList<AudioDeviceInfo>& outputs, const QList<AudioDeviceInfo>& inputs,
                    const QString& defaultOutputId = {}, const QString& defaultInputId = {});
    // Pulls `frames` frames from every open stream on `deviceId`; interleaved stereo.
    // Silence when no stream is open there.
    std::vector<float> renderOutput(const QString& deviceId, int frames);
    std::size_t openStreamCount() const;
    // False: device changes are made silently, like an audio system that does not
    // announce them.
    void setAnnouncesChanges(bool announces) { announcesChanges_ = announces; }
    // Output streams opened on `deviceId` from now on fail at once, like a device that
    // is busy or broken (false: they open normally again).
    void setOutputFailing(const QString& deviceId, bool failing);
    // Every open output stream on `deviceId` fails now, like a device unplugged while
    // playing. A failed stream plays nothing more.
    void failOutput(const QString& deviceId);

    // Hands `block` to every open capture stream on `deviceId`, on the calling thread.
    // Returns how many streams took it.
    int captureInput(const QString& deviceId, const AudioBufferPtr& block);
    // Makes every open capture stream on `deviceId` fail with `reason`.
    void failInput(const QString& deviceId, const QString& reason);
    // A busy device opens, then fails at once with "the device is busy".
    void setInputBusy(const QString& deviceId, bool busy);
    std::size_t openInputCount() const;

private:
    class Stream;
    class InputStream;
    struct Capture {
        const InputStream* stream;
        CaptureFn captured;
        CaptureFailedFn failed;
    };
    struct Shared {
        std::mutex mutex;
        std::multimap<QString, std::pair<Stream*, RenderFn>> streams;
        std::multimap<QString, Capture> inputs;
    };
    std::shared_ptr<Shared> shared_;
    QList<AudioDeviceInfo> outputs_;
    QList<AudioDeviceInfo> inputs_;
    QString defaultOutputId_;
    QString defaultInputId_;
    std::set<QString> busyInputs_;
    std::set<QString> failingOutputs_;
    bool announcesChanges_ = true;
};

} // namespace kalmo
