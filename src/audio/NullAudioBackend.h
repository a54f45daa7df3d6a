#pragma once

#include "audio/AudioBackend.h"

#include <map>
#include <mutex>
#include <vector>

namespace kalmo {

// The backend where no audio server runs: device lists that tests set, and output
// streams that play nowhere. Nothing pulls a stream by itself; renderOutput() pulls
// one on demand, which is how tests hear what the engine mixed.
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

    // Replaces the device lists and the defaults, then reports the change.
    void setDevices(const QList<AudioDeviceInfo>& outputs, const QList<AudioDeviceInfo>& inputs,
                    const QString& defaultOutputId = {}, const QString& defaultInputId = {});
    // Pulls `frames` frames from every open stream on `deviceId`; interleaved stereo.
    // Silence when no stream is open there.
    std::vector<float> renderOutput(const QString& deviceId, int frames);
    std::size_t openStreamCount() const;

private:
    class Stream;
    struct Shared {
        std::mutex mutex;
        std::multimap<QString, std::pair<const Stream*, RenderFn>> streams;
    };
    std::shared_ptr<Shared> shared_;
    QList<AudioDeviceInfo> outputs_;
    QList<AudioDeviceInfo> inputs_;
    QString defaultOutputId_;
    QString defaultInputId_;
};

} // namespace kalmo
