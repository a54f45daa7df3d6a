#include "sources/AudioDeviceInput.h"

#include "audio/AudioEngine.h"
#include "audio/AudioOutputSource.h"
#include "core/Log.h"
#include "sources/AudioLevel.h"

#include <atomic>
#include <cmath>
#include <deque>
#include <limits>
#include <mutex>

namespace kalmo {

namespace {

const QLoggingCategory& category() { return logCategory("AudioDeviceInput"); }

QString formatText(const AudioBuffer& block) {
    return QStringLiteral("%1 Hz, %2 ch, float planar")
        .arg(block.sampleRate())
        .arg(block.channelCount());
}

// A device with more than two channels: odd-numbered channels (1st, 3rd, ...) go to
// the left, even-numbered ones to the right, each at full level, so channel pairs stay
// stereo pairs and no channel is lost. (The library's own downmix would drop a channel
// it takes for LFE, and cannot fold a count without a standard layout at all.)
AudioBufferPtr foldToStereo(const AudioBufferPtr& block) {
    const int channels = block->channelCount();
    if (channels <= 2) return block;
    const int frames = block->frameCount();
    auto out = AudioBuffer::make(block->sampleRate(), 2, frames);
    if (!out) return nullptr;
    for (int c = 0; c < channels; ++c) {
        const float* in = block->channel(c);
        float* side = out->channel(c % 2);
        for (int i = 0; i < frames; ++i) side[i] += in[i];
    }
    out->timestamp = block->timestamp;
    return out;
}

} // namespace

// What the capture thread hands captured blocks to. Each block is due `delay` after it
// arrived, but never before the block that arrived ahead of it: a delay lowered while
// blocks still wait makes the new ones wait behind them, so the audio keeps its order.
// Owned by the input alone; the capture and timer callbacks hold it weakly.
struct AudioDeviceInput::Capture : std::enable_shared_from_this<Capture> {
    explicit Capture(Scheduler& s) : scheduler(s) {}

    // Any thread.
    void arrive(const AudioBufferPtr& block) {
        if (!block || block->frameCount() == 0) return;
        const double now = scheduler.now();
        const double delay = delaySeconds.load();
        std::uint64_t sequence = 0;
        double due = 0.0;
        {
            std::lock_guard lock(mutex);
            due = std::max(now + delay, lastDue);
            lastDue = due;
            sequence = ++lastSequence;
            waiting.emplace_back(sequence, block);
        }
        auto release = [weak = weak_from_this(), sequence]() {
            if (auto self = weak.lock()) self->release(sequence);
        };
        if (due > now)
            scheduler.after(due - now, std::move(release));
        else
            scheduler.post(std::move(release));
    }

    // Main thread: hands on every block up to and including `sequence`, oldest first
    // (a timer that fires a little early or late cannot reorder them).
    void release(std::uint64_t sequence) {
        std::vector<AudioBufferPtr> ready;
        {
            std::lock_guard lock(mutex);
            while (!waiting.empty() && waiting.front().first <= sequence) {
                ready.push_back(std::move(waiting.front().second));
                waiting.pop_front();
            }
        }
        for (const auto& block : ready)
            if (owner) owner->handle(block);
    }

    Scheduler& scheduler;
    std::atomic<double> delaySeconds{0.0};
    AudioDeviceInput* owner = nullptr;  // main thread only; null once the input is gone

    std::mutex mutex;
    std::deque<std::pair<std::uint64_t, AudioBufferPtr>> waiting;
    double lastDue = -std::numeric_limits<double>::infinity();
    std::uint64_t lastSequence = 0;
};

AudioDeviceInput::AudioDeviceInput(AudioDeviceInfo device, AudioEngine& engine,
                                   Scheduler& scheduler)
    : InputSource(QUuid::createUuid(), device.name, true),
      device_(std::move(device)),
      engine_(engine),
      scheduler_(scheduler),
      volume_(
          scheduler, 1.0f, [this]() { return playbackVolume_; },
          [this](float v) { applyPlaybackVolume(v); }),
      converter_(AudioEngine::sampleRate, AudioEngine::channelCount),
      capture_(std::make_shared<Capture>(scheduler)) {
    capture_->owner = this;
    // A new input is heard only once the operator lets it into the main output.
    volume_.setExcluded(true);
    volume_.setVolume(1.0f);
    connect(&engine_, &AudioEngine::devicesChanged, this, [this]() { devicesChanged(); });
}

AudioDeviceInput::~AudioDeviceInput() {
    stream_.reset();  // no capture callback runs after this
    capture_->owner = nullptr;
}

void AudioDeviceInput::start() {
    if (stream_) return;
    const std::uint64_t generation = ++streamGeneration_;
    std::weak_ptr<Capture> weak = capture_;
    stream_ = engine_.openInput(
        device_.uid,
        [weak](const AudioBufferPtr& block) {
            if (auto capture = weak.lock()) capture->arrive(block);
        },
        [weak, generation](const QString& reason) {
            auto capture = weak.lock();
            if (!capture) return;
            capture->scheduler.post([weak, generation, reason]() {
                auto c = weak.lock();
                if (c && c->owner) c->owner->captureFailed(generation, reason);
            });
        });
    if (!stream_) logFailure(QStringLiteral("the device is not available"));
}

void AudioDeviceInput::stop() { closeCapture(); }

void AudioDeviceInput::closeCapture() {
    ++streamGeneration_;  // a failure the old stream reports later is not ours any more
    stream_.reset();
}

void AudioDeviceInput::captureFailed(std::uint64_t generation, const QString& reason) {
    if (generation != streamGeneration_ || !stream_) return;
    closeCapture();
    logFailure(reason);
}

void AudioDeviceInput::devicesChanged() {
    if (!stream_ || engine_.inputDevice(device_.uid)) return;
    closeCapture();
    logFailure(QStringLiteral("the device was removed"));
}

void AudioDeviceInput::logFailure(const QString& reason) {
    // The same failure again (a retried start on a busy device) is not logged again.
    if (reason == lastLoggedFailure_) return;
    lastLoggedFailure_ = reason;
    qCWarning(category()).noquote()
        << QStringLiteral("[%1] no audio: %2 — the input is silent until it is started again")
               .arg(name(), reason);
}

void AudioDeviceInput::handle(const AudioBufferPtr& captured) {
    const double now = scheduler_.now();
    if (!lastDeliverHeartbeat_) {
        lastDeliverHeartbeat_ = now;
        qCInfo(category()).noquote()
            << QStringLiteral("[%1] first buffer delivered — frames=%2, format=%3")
                   .arg(name())
                   .arg(captured->frameCount())
                   .arg(formatText(*captured));
    } else if (now - *lastDeliverHeartbeat_ > heartbeatInterval) {
        lastDeliverHeartbeat_ = now;
        qCInfo(category()).noquote() << QStringLiteral("[%1] still delivering — frames=%2")
                                            .arg(name())
                                            .arg(captured->frameCount());
    }
    lastLoggedFailure_.clear();  // capture works: a later failure is news again

    const AudioBufferPtr folded = foldToStereo(captured);
    const AudioBufferPtr converted = folded ? converter_.convert(folded) : nullptr;
    if (!converted) {
        if (!hasLoggedConversionFailure_) {
            hasLoggedConversionFailure_ = true;
            qCWarning(category()).noquote()
                << QStringLiteral(
                       "[%1] canonical-format conversion failed for %2 — each buffer "
                       "that fails is dropped, later buffers are still converted; "
                       "further failures are not logged")
                       .arg(name(), formatText(*captured));
        }
        return;
    }
    if (converted->frameCount() == 0) return;  // the resampler is still filling its filter

    queues_.append(converted);
    level_ = audioLevel(converted.get());
    startPlayback();
    output_->push(converted);
    emit latestAudioBufferChanged();
    emit levelChanged(level_);
    notifyChanged();
}

void AudioDeviceInput::startPlayback() {
    if (output_) return;
    output_ = engine_.addSource(pendingOutputDevice_ ? pendingOutputDevice_->uid : QString(),
                                AudioOutputSource::maxQueuedFrames, AudioOutputSource::Timing::live);
    output_->setGain(playbackVolume_);
}

void AudioDeviceInput::applyPlaybackVolume(float volume) {
    playbackVolume_ = volume;
    if (output_) output_->setGain(volume);
}

QString AudioDeviceInput::playbackDeviceId() const {
    return output_ ? output_->deviceId() : QString();
}

void AudioDeviceInput::setOutputDevice(const std::optional<AudioDeviceInfo>& device) {
    pendingOutputDevice_ = device;
    if (!output_) return;  // taken up when playback starts
    output_ = engine_.addSource(device ? device->uid : QString(), AudioOutputSource::maxQueuedFrames,
                                AudioOutputSource::Timing::live);
    output_->setGain(playbackVolume_);
}

void AudioDeviceInput::setMuted(bool muted) {
    InputSource::setMuted(muted);
    volume_.setMuted(muted);
}

void AudioDeviceInput::setExcludedFromMainOutput(bool excluded) {
    if (excluded == volume_.isExcluded()) return;
    volume_.setExcluded(excluded);
    emit excludedFromMainOutputChanged(excluded);
    notifyChanged();
}

void AudioDeviceInput::setDelayMilliseconds(double ms) {
    if (ms == delayMilliseconds_) return;
    delayMilliseconds_ = ms;
    capture_->delaySeconds = (std::isfinite(ms) && ms > 0) ? ms / 1000.0 : 0.0;
    emit delayMillisecondsChanged(ms);
    notifyChanged();
}

} // namespace kalmo
