#include "audio/NullAudioBackend.h"

namespace kalmo {

class NullAudioBackend::Stream final : public AudioOutputStream {
public:
    Stream(std::weak_ptr<Shared> shared, QString deviceId)
        : shared_(std::move(shared)), deviceId_(std::move(deviceId)) {}
    ~Stream() override {
        auto shared = shared_.lock();
        if (!shared) return;
        std::lock_guard lock(shared->mutex);
        for (auto it = shared->streams.begin(); it != shared->streams.end(); ++it) {
            if (it->second.first == this) {
                shared->streams.erase(it);
                break;
            }
        }
    }
    QString deviceId() const override { return deviceId_; }

private:
    std::weak_ptr<Shared> shared_;
    QString deviceId_;
};

NullAudioBackend::NullAudioBackend() : shared_(std::make_shared<Shared>()) {}
NullAudioBackend::~NullAudioBackend() = default;

QList<AudioDeviceInfo> NullAudioBackend::outputDevices() const { return outputs_; }
QList<AudioDeviceInfo> NullAudioBackend::inputDevices() const { return inputs_; }
QString NullAudioBackend::defaultOutputId() const { return defaultOutputId_; }
QString NullAudioBackend::defaultInputId() const { return defaultInputId_; }

std::unique_ptr<AudioOutputStream> NullAudioBackend::openOutput(const QString& deviceId,
                                                                RenderFn render) {
    const QString id = deviceId.isEmpty() ? defaultOutputId_ : deviceId;
    auto stream = std::make_unique<Stream>(shared_, id);
    std::lock_guard lock(shared_->mutex);
    shared_->streams.emplace(id, std::make_pair(stream.get(), std::move(render)));
    return stream;
}

void NullAudioBackend::setDevices(const QList<AudioDeviceInfo>& outputs,
                                  const QList<AudioDeviceInfo>& inputs,
                                  const QString& defaultOutputId, const QString& defaultInputId) {
    outputs_ = outputs;
    inputs_ = inputs;
    defaultOutputId_ = defaultOutputId;
    defaultInputId_ = defaultInputId;
    notifyDevicesChanged();
}

std::vector<float> NullAudioBackend::renderOutput(const QString& deviceId, int frames) {
    std::vector<float> out(static_cast<std::size_t>(std::max(frames, 0)) * channelCount, 0.0f);
    std::vector<float> part(out.size());
    std::lock_guard lock(shared_->mutex);
    auto [begin, end] = shared_->streams.equal_range(deviceId);
    for (auto it = begin; it != end; ++it) {
        std::fill(part.begin(), part.end(), 0.0f);
        it->second.second(part.data(), frames);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] += part[i];
    }
    return out;
}

std::size_t NullAudioBackend::openStreamCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->streams.size();
}

} // namespace kalmo
