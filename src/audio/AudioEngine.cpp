/*
 * Shares one mixed stream per output device among the sources that callers ask for. addSource()
 * turns a uid into a backend id, finds or opens the mix stored under that id and attaches the
 * source; the backend then pulls sound through the mix. Device changes come in through the
 * backend's handler or checkDevices(), and both paths reopen failed streams before devicesChanged
 * is sent. The stream map has no lock of its own.
 */
#include "audio/AudioEngine.h"

#include "audio/NullAudioBackend.h"
#include "audio/QtAudioBackend.h"
#include "core/Log.h"

namespace kalmo {

// seen_ is filled by asking backend_, so backend_ must stay declared before it in the class.
AudioEngine::AudioEngine(std::unique_ptr<AudioBackend> backend, QObject* parent)
    : QObject(parent), backend_(std::move(backend)), seen_(snapshot()) {
    backend_->setDevicesChangedHandler([this]() {
        // Stored before anyone is told, so a later checkDevices() does not report the same change
        // again.
        seen_ = snapshot();
        devicesDidChange();
    });
}

AudioEngine::~AudioEngine() {
    // The handler captures this, so it is removed before any member goes.
    backend_->setDevicesChangedHandler({});
    // Close every backend stream before the mixes go, so no render call is in flight.
    for (auto& [id, stream] : streams_) stream->setBackendStream(nullptr);
    streams_.clear();
}

std::unique_ptr<AudioEngine> AudioEngine::createDefault(QObject* parent) {
    auto qt = std::make_unique<QtAudioBackend>();
    if (!qt->outputDevices().isEmpty()) return std::make_unique<AudioEngine>(std::move(qt), parent);
    qCInfo(logCategory("AudioEngine")) << "no audio output device listed; audio plays nowhere";
    return std::make_unique<AudioEngine>(std::make_unique<NullAudioBackend>(), parent);
}

AudioEngine::DeviceSnapshot AudioEngine::snapshot() const {
    return {backend_->outputDevices(), backend_->inputDevices(), backend_->defaultOutputId(),
            backend_->defaultInputId()};
}

void AudioEngine::checkDevices() {
    DeviceSnapshot now = snapshot();
    if (now == seen_) return;
    seen_ = std::move(now);
    devicesDidChange();
}

void AudioEngine::devicesDidChange() {
    // Before the signal, so a listener that asks outputFailed() sees the outcome of the retry.
    retryFailedStreams();
    emit devicesChanged();
}

void AudioEngine::retryFailedStreams() {
    for (auto& [id, stream] : streams_) {
        if (stream->isPlaying() || !outputDevice(id)) continue;
        qCInfo(logCategory("AudioEngine")).noquote() << QStringLiteral("[%1] opening the output again").arg(id);
        // The old handle closes before the device is opened again. The mix and its sources stay,
        // so callers keep the sources they hold.
        stream->setBackendStream(nullptr);
        openBackendStream(id, stream);
    }
}

// Looks up without creating a stream or logging. A mix whose sources are all gone may still be in
// the map, and the source count keeps it from being reported as failed.
bool AudioEngine::outputFailed(const QString& deviceUid) const {
    const auto it = streams_.find(outputIdFor(deviceUid));
    return it != streams_.end() && it->second->sourceCount() > 0 && !it->second->isPlaying();
}

bool AudioEngine::isNullBackend() const { return backend_->name() == QLatin1String("null"); }

QList<AudioDeviceInfo> AudioEngine::outputDevices() const { return backend_->outputDevices(); }
QList<AudioDeviceInfo> AudioEngine::inputDevices() const { return backend_->inputDevices(); }

namespace {
std::optional<AudioDeviceInfo> findDevice(const QList<AudioDeviceInfo>& list, const QString& key) {
    // An empty key matches no device, which lets the output lookups fall through to the default
    // output.
    if (key.isEmpty()) return std::nullopt;
    for (const auto& d : list)
        if (d.uid == key || d.id == key) return d;
    return std::nullopt;
}
} // namespace

std::optional<AudioDeviceInfo> AudioEngine::defaultOutputDevice() const {
    return findDevice(backend_->outputDevices(), backend_->defaultOutputId());
}

std::optional<AudioDeviceInfo> AudioEngine::defaultInputDevice() const {
    return findDevice(backend_->inputDevices(), backend_->defaultInputId());
}

std::optional<AudioDeviceInfo> AudioEngine::outputDevice(const QString& uid) const {
    return findDevice(backend_->outputDevices(), uid);
}

std::optional<AudioDeviceInfo> AudioEngine::inputDevice(const QString& uid) const {
    return findDevice(backend_->inputDevices(), uid);
}

std::unique_ptr<AudioInputStream> AudioEngine::openInput(const QString& uid,
                                                         AudioBackend::CaptureFn captured,
                                                         AudioBackend::CaptureFailedFn failed) {
    const auto device = inputDevice(uid);
    if (!device) return nullptr;
    return backend_->openInput(device->id, std::move(captured), std::move(failed));
}

QString AudioEngine::outputIdFor(const QString& uid) const {
    if (auto device = outputDevice(uid)) return device->id;
    return backend_->defaultOutputId();
}

QString AudioEngine::resolveOutputId(const QString& uid) {
    if (uid.isEmpty()) return backend_->defaultOutputId();
    if (auto device = outputDevice(uid)) return device->id;
    // Warns only when the uid differs from the last unknown one: asking for A, A, B logs twice,
    // and A, B, A three times.
    if (uid != lastUnknownUid_) {
        lastUnknownUid_ = uid;
        qCWarning(logCategory("AudioEngine")).noquote()
            << QStringLiteral("[%1] is not an output device here; playing on the default output")
                   .arg(uid);
    }
    return backend_->defaultOutputId();
}

// Runs only from addSource(), so a mix that lost its last source stays open, playing silence,
// until another source is added.
void AudioEngine::reapIdleStreams() {
    for (auto it = streams_.begin(); it != streams_.end();) {
        if (it->second->sourceCount() == 0) {
            it->second->setBackendStream(nullptr);
            it = streams_.erase(it);
        }
        else
            ++it;
    }
}

void AudioEngine::openBackendStream(const QString& id, const std::shared_ptr<AudioMixStream>& stream) {
    // The mix owns the handle and the handle may keep this callback; a shared pointer here could
    // form a cycle that keeps both alive.
    std::weak_ptr<AudioMixStream> weak = stream;
    auto handle = backend_->openOutput(id, [weak](float* interleaved, int frames) {
        if (auto s = weak.lock())
            s->render(interleaved, frames);
        else
            std::fill(interleaved, interleaved + 2 * frames, 0.0f);
    });
    if (!handle)
        qCWarning(logCategory("AudioEngine")).noquote() << QStringLiteral("[%1] output could not be opened").arg(id);
    // A null handle is stored too: isPlaying() is then false, and the next device change tries
    // again.
    stream->setBackendStream(std::move(handle));
}

std::shared_ptr<AudioOutputSource> AudioEngine::addSource(const QString& deviceUid, int queueLimit,
                                                          AudioOutputSource::Timing timing) {
    reapIdleStreams();
    const QString id = resolveOutputId(deviceUid);
    // Creates an empty entry for a device not yet in use, which the test below fills.
    auto& stream = streams_[id];
    if (!stream) {
        stream = std::make_shared<AudioMixStream>(id);
        openBackendStream(id, stream);
    }
    // The mix holds the source weakly, so the returned pointer is what keeps it playing. It
    // carries the resolved backend id, not the uid asked for.
    auto source = std::make_shared<AudioOutputSource>(id, queueLimit, timing);
    stream->add(source);
    return source;
}

} // namespace kalmo
