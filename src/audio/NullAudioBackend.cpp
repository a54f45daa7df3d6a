/*
 * Keeps a registry of open streams that move sound only when a caller asks. Opening a stream files
 * its callback under the device id in a state block shared with the backend, and the stream's
 * destructor takes the entry out again. Rendering, capturing and failing all look up the entries
 * of one id, so several streams on a device are served together. One mutex guards the two stream
 * maps; the device lists, the defaults and the busy and failing sets are outside it.
 */
#include "audio/NullAudioBackend.h"

#include <algorithm>
#include <atomic>

namespace kalmo {

// Holds the shared state weakly, so a stream may outlive the backend. The failed flag is atomic
// because hasFailed() can be called without the mutex.
class NullAudioBackend::Stream final : public AudioOutputStream {
public:
    Stream(std::weak_ptr<Shared> shared, QString deviceId)
        : shared_(std::move(shared)), deviceId_(std::move(deviceId)) {}
    ~Stream() override {
        auto shared = shared_.lock();
        if (!shared) return;
        std::lock_guard lock(shared->mutex);
        // Several streams can be filed under one id, so the entry is found by its pointer, not by
        // key. The loop must stop after the erase, which invalidates the iterator.
        for (auto it = shared->streams.begin(); it != shared->streams.end(); ++it) {
            if (it->second.first == this) {
                shared->streams.erase(it);
                break;
            }
        }
    }
    QString deviceId() const override { return deviceId_; }
    bool hasFailed() const override { return failed_.load(); }
    void fail() { failed_.store(true); }

private:
    std::weak_ptr<Shared> shared_;
    QString deviceId_;
    std::atomic<bool> failed_{false};
};

class NullAudioBackend::InputStream final : public AudioInputStream {
public:
    InputStream(std::weak_ptr<Shared> shared, QString deviceId)
        : shared_(std::move(shared)), deviceId_(std::move(deviceId)) {}
    ~InputStream() override {
        auto shared = shared_.lock();
        if (!shared) return;
        std::lock_guard lock(shared->mutex);
        for (auto it = shared->inputs.begin(); it != shared->inputs.end(); ++it) {
            if (it->second.stream == this) {
                shared->inputs.erase(it);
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
    // The default is resolved once, here: a stream opened with an empty id stays under the id that
    // was the default then, even if setDevices() names another later.
    const QString id = deviceId.isEmpty() ? defaultOutputId_ : deviceId;
    auto stream = std::make_unique<Stream>(shared_, id);
    if (failingOutputs_.count(id)) stream->fail();
    // Taken after the stream is made, so on an exception the lock is released before the stream's
    // destructor asks for the same mutex.
    std::lock_guard lock(shared_->mutex);
    shared_->streams.emplace(id, std::make_pair(stream.get(), std::move(render)));
    return stream;
}

std::unique_ptr<AudioInputStream> NullAudioBackend::openInput(const QString& deviceId,
                                                             CaptureFn captured,
                                                             CaptureFailedFn failed) {
    const bool listed = std::any_of(inputs_.begin(), inputs_.end(),
                                    [&](const AudioDeviceInfo& d) { return d.id == deviceId; });
    if (!listed) return nullptr;
    auto stream = std::make_unique<InputStream>(shared_, deviceId);
    // The failure is reported before this call returns, so the callback runs when the caller has
    // no stream yet. The stream is never registered: captureInput() does not reach it and
    // openInputCount() leaves it out.
    if (busyInputs_.count(deviceId)) {
        if (failed) failed(QStringLiteral("the device is busy"));
        return stream;
    }
    std::lock_guard lock(shared_->mutex);
    shared_->inputs.emplace(deviceId, Capture{stream.get(), std::move(captured), std::move(failed)});
    return stream;
}

int NullAudioBackend::captureInput(const QString& deviceId, const AudioBufferPtr& block) {
    // Callbacks are copied under the lock and run after it is released, so one that opens or
    // closes a stream does not deadlock on the mutex.
    std::vector<CaptureFn> targets;
    {
        std::lock_guard lock(shared_->mutex);
        auto [begin, end] = shared_->inputs.equal_range(deviceId);
        for (auto it = begin; it != end; ++it) targets.push_back(it->second.captured);
    }
    for (const auto& fn : targets)
        if (fn) fn(block);
    return static_cast<int>(targets.size());
}

void NullAudioBackend::failInput(const QString& deviceId, const QString& reason) {
    std::vector<CaptureFailedFn> targets;
    {
        std::lock_guard lock(shared_->mutex);
        auto [begin, end] = shared_->inputs.equal_range(deviceId);
        for (auto it = begin; it != end; ++it) {
            // A failed stream delivers nothing more and fails only once.
            targets.push_back(std::move(it->second.failed));
            it->second.captured = nullptr;
            // Moving from a callback does not guarantee that it is left empty, so it is cleared
            // explicitly. The entry itself stays, and is counted, until its stream is destroyed.
            it->second.failed = nullptr;
        }
    }
    for (const auto& fn : targets)
        if (fn) fn(reason);
}

void NullAudioBackend::setOutputFailing(const QString& deviceId, bool failing) {
    if (failing)
        failingOutputs_.insert(deviceId);
    else
        failingOutputs_.erase(deviceId);
}

void NullAudioBackend::failOutput(const QString& deviceId) {
    std::lock_guard lock(shared_->mutex);
    auto [begin, end] = shared_->streams.equal_range(deviceId);
    // Failed streams stay registered; renderOutput() passes over them.
    for (auto it = begin; it != end; ++it) it->second.first->fail();
}

void NullAudioBackend::setInputBusy(const QString& deviceId, bool busy) {
    if (busy)
        busyInputs_.insert(deviceId);
    else
        busyInputs_.erase(deviceId);
}

std::size_t NullAudioBackend::openInputCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->inputs.size();
}

void NullAudioBackend::setDevices(const QList<AudioDeviceInfo>& outputs,
                                  const QList<AudioDeviceInfo>& inputs,
                                  const QString& defaultOutputId, const QString& defaultInputId) {
    outputs_ = outputs;
    inputs_ = inputs;
    defaultOutputId_ = defaultOutputId;
    defaultInputId_ = defaultInputId;
    // Comes last, so a listener that queries the backend at once sees the new lists and defaults.
    if (announcesChanges_) notifyDevicesChanged();
}

std::vector<float> NullAudioBackend::renderOutput(const QString& deviceId, int frames) {
    std::vector<float> out(static_cast<std::size_t>(std::max(frames, 0)) * channelCount, 0.0f);
    std::vector<float> part(out.size());
    // Held while the render callbacks run: closing a stream waits for a render in progress, and a
    // callback must not open or close streams here, as the mutex is not recursive.
    std::lock_guard lock(shared_->mutex);
    auto [begin, end] = shared_->streams.equal_range(deviceId);
    for (auto it = begin; it != end; ++it) {
        if (it->second.first->hasFailed()) continue;
        // Cleared for each stream, so nothing of the previous one is added twice.
        std::fill(part.begin(), part.end(), 0.0f);
        it->second.second(part.data(), frames);
        // The sum is not clamped: two streams at 0.75 give 1.5.
        for (std::size_t i = 0; i < out.size(); ++i) out[i] += part[i];
    }
    return out;
}

std::size_t NullAudioBackend::openStreamCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->streams.size();
}

} // namespace kalmo
