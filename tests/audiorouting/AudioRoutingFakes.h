#pragma once

// Inputs the audio routing tests drive by hand, and a show on the null audio backend
// and virtual time.

#include "audio/AudioEngine.h"
#include "audio/NullAudioBackend.h"
#include "audiorouting/AudioRoutingManager.h"
#include "model/FrameProvider.h"
#include "render/NetoutMixerSupport.h"
#include "sources/AudioBufferQueues.h"
#include "sources/AudioLevel.h"
#include "sources/LiveAudioSource.h"

#include <cmath>
#include <mutex>

namespace kalmo::test {

// A buffer of `frames` frames whose every sample is `value`.
inline AudioBufferPtr constantBuffer(float value, int frames = 480, double rate = 48000, int channels = 2) {
    auto b = AudioBuffer::make(rate, channels, frames);
    for (int c = 0; c < channels; ++c) std::fill(b->channel(c), b->channel(c) + frames, value);
    return b;
}

// A live audio input (an audio device by default) whose buffers the test appends.
class FakeMicrophone : public InputSource, public LiveAudioSource {
    Q_OBJECT
public:
    explicit FakeMicrophone(const QString& name, InputKind kind = InputKind::audioDevice)
        : InputSource(QUuid::createUuid(), name, true), kind_(kind) {}
    InputKind kind() const override { return kind_; }
    bool hasAudio() const override { return true; }
    double delayMilliseconds() const override { return delay; }
    void setDelayMilliseconds(double ms) override {
        delay = ms;
        notifyChanged();
    }
    bool excludedFromMainOutput() const override { return excluded; }
    void setExcludedFromMainOutput(bool e) override { excluded = e; }
    float level() const override { return audioLevel(queues.latest().get()); }
    AudioBufferPtr latestAudioBuffer() const override { return queues.latest(); }
    std::vector<AudioBufferPtr> drainAudioBuffers(AudioConsumer consumer) override { return queues.drain(consumer); }
    void setVolume(float) override {}
    void fadeOut(double) override {}
    void setOutputDevice(const std::optional<AudioDeviceInfo>& d) override { devices.push_back(d); }
    bool followsProgramSwitching() const override { return kind_ != InputKind::audioDevice; }
    void setFaderGain(float) override {}
    void deliver(const AudioBufferPtr& b) {
        queues.append(b);
        notifyChanged();
    }

    AudioBufferQueues queues;
    double delay = 0;
    bool excluded = false;
    std::vector<std::optional<AudioDeviceInfo>> devices;

private:
    InputKind kind_;
};

// A camera (or a network source) whose newest picture the test sets.
class FakeCamera : public InputSource, public FrameProvider {
    Q_OBJECT
public:
    explicit FakeCamera(const QString& name, InputKind kind = InputKind::captureDevice)
        : InputSource(QUuid::createUuid(), name, true), kind_(kind) {}
    InputKind kind() const override { return kind_; }
    bool hasAudio() const override { return false; }
    FramePtr currentFrame() const override {
        std::lock_guard lock(mutex_);
        return frame_;
    }
    // A new picture of one grey level (0 black ... 255 white).
    void show(int grey, int width = 64, int height = 36) {
        auto f = Frame::create(PixelFormat::BGRA, width, height);
        for (int y = 0; y < height; ++y) std::fill(f->data() + y * f->stride(), f->data() + y * f->stride() + 4 * width, grey);
        std::lock_guard lock(mutex_);
        frame_ = std::move(f);
    }

private:
    InputKind kind_;
    mutable std::mutex mutex_;
    FramePtr frame_;
};

// The largest magnitude among the samples.
inline float loudest(const std::vector<float>& samples) {
    float peak = 0;
    for (float s : samples) peak = std::max(peak, std::abs(s));
    return peak;
}

// The devices of the routing tests: "main" (the default), "cue" and "spare".
inline AudioDeviceInfo device(const QString& id) { return AudioDeviceInfo{id, id.toUpper(), id}; }

// A show on virtual time whose audio router plays on the null backend.
class RouterFixture : public ::testing::Test {
protected:
    RouterFixture() {
        auto nullBackend = std::make_unique<NullAudioBackend>();
        backend = nullBackend.get();
        backend->setDevices({device("main"), device("cue"), device("spare")}, {}, QStringLiteral("main"));
        engine = std::make_unique<AudioEngine>(std::move(nullBackend));
        router = std::make_shared<AudioRoutingManager>(*engine, scheduler);
        mixer = std::make_unique<MixerState>(router, nullptr, scheduler, settings);
        router->attach(mixer.get());
    }
    ~RouterFixture() override { mixer.reset(); }

    template <typename T>
    std::shared_ptr<T> add(std::shared_ptr<T> source) {
        mixer->addInput(std::make_shared<AnyInputSource>(source));
        return source;
    }
    // What a device plays in the next `frames` frames, left channel.
    std::vector<float> heard(const QString& deviceId, int frames = 4800) {
        const std::vector<float> both = backend->renderOutput(deviceId, frames);
        std::vector<float> left;
        for (std::size_t i = 0; i < both.size(); i += 2) left.push_back(both[i]);
        return left;
    }

    ManualScheduler scheduler;
    MemorySettings settings;
    NullAudioBackend* backend = nullptr;
    std::unique_ptr<AudioEngine> engine;
    std::shared_ptr<AudioRoutingManager> router;
    std::unique_ptr<MixerState> mixer;
};

} // namespace kalmo::test
