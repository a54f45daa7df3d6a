#pragma once

// Small stand-ins for the components the mixer state calls, and a fixture that builds
// a mixer on virtual time.

#include "core/ManualScheduler.h"
#include "core/MemorySettings.h"
#include "mixer/AudioRouter.h"
#include "mixer/MixerState.h"
#include "mixer/MusicPlaylist.h"
#include "mixer/TransitionCompositor.h"
#include "sources/LiveAudioSource.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>

// Readable QStrings in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace kalmo::test {

class FakeAudioRouter final : public AudioRouter {
public:
    std::optional<AudioDeviceInfo> selectedOutputDevice() const override { return selected; }
    std::shared_ptr<void> observeSelectedOutputDevice(OutputDeviceObserver observer) override {
        auto token = std::make_shared<OutputDeviceObserver>(std::move(observer));
        observers.push_back(token);
        return token;
    }
    // Changes the selected device and tells every live subscriber.
    void select(const std::optional<AudioDeviceInfo>& device) {
        selected = device;
        for (const auto& weak : observers)
            if (auto observer = weak.lock()) (*observer)(device);
    }
    // As the real router: ensuring or removing a gain node stops its running fade.
    void ensureGainNode(const QUuid& id) override {
        calls << "ensure " + name(id);
        gainNodes[id] = 1.0f;
        fading.erase(id);
    }
    void removeGainNode(const QUuid& id) override {
        calls << "remove " + name(id);
        gainNodes.erase(id);
        fading.erase(id);
    }
    void fadeOut(const QUuid& id, double duration) override {
        calls << QStringLiteral("fade %1 %2").arg(name(id)).arg(duration);
        if (gainNodes.count(id)) fading.insert(id);
    }
    void setMuted(bool muted, const QUuid& id) override {
        calls << QStringLiteral("mute %1 %2").arg(name(id)).arg(muted);
        if (gainNodes.count(id)) gainNodes[id] = muted ? 0.0f : 1.0f;
    }
    // Names ids in the call log, e.g. "A" for the first fixture input.
    std::function<QString(const QUuid&)> name = [](const QUuid& id) { return id.toString(); };

    std::optional<AudioDeviceInfo> selected;
    std::vector<std::weak_ptr<OutputDeviceObserver>> observers;
    std::map<QUuid, float> gainNodes;
    std::set<QUuid> fading;  // the gain nodes fading out
    QStringList calls;
};

class FakeCompositor final : public TransitionCompositor {
public:
    void setTransitionProgress(double p) override { progress = p; }
    void setTransitionDuration(double d) override { duration = d; }
    double progress = 1.0;
    double duration = 0.0;
};

class FakeMusicPlaylist final : public MusicPlaylist {
public:
    bool isPlaying() const override { return playing; }
    std::optional<QUuid> currentTrackID() const override { return track; }
    void playTrack(const QUuid& id) override {
        played.push_back(id);
        track = id;
        playing = true;
    }
    bool playing = false;
    std::optional<QUuid> track;
    std::vector<QUuid> played;
};

// An input without audio of its own (a camera, a still).
class FakeInput : public InputSource {
    Q_OBJECT
public:
    explicit FakeInput(const QString& name, InputKind kind = InputKind::captureDevice)
        : InputSource(QUuid::createUuid(), name, true), kind_(kind) {}
    InputKind kind() const override { return kind_; }
    bool hasAudio() const override { return false; }
    void start() override { ++starts; }
    void stop() override { ++stops; }
    int starts = 0;
    int stops = 0;

private:
    InputKind kind_;
};

// An input that plays its own audio: a network input (follows Program) or an audio
// device (does not).
class FakeLiveInput : public InputSource, public LiveAudioSource {
    Q_OBJECT
public:
    FakeLiveInput(const QString& name, bool followsProgram)
        : InputSource(QUuid::createUuid(), name, true), follows_(followsProgram) {}
    InputKind kind() const override { return follows_ ? InputKind::ndi : InputKind::audioDevice; }
    bool hasAudio() const override { return true; }
    void start() override { ++starts; }
    void stop() override { ++stops; }

    double delayMilliseconds() const override { return 0; }
    void setDelayMilliseconds(double) override {}
    bool excludedFromMainOutput() const override { return false; }
    void setExcludedFromMainOutput(bool) override {}
    float level() const override { return 0; }
    AudioBufferPtr latestAudioBuffer() const override { return nullptr; }
    std::vector<AudioBufferPtr> drainAudioBuffers(AudioConsumer) override { return {}; }

    // As the real sources: a volume set stops a running fade-out.
    void setVolume(float v) override {
        volume = v;
        volumes.push_back(v);
        fadingOut = false;
    }
    void fadeOut(double d) override {
        fades.push_back(d);
        fadingOut = true;
    }
    void setOutputDevice(const std::optional<AudioDeviceInfo>& d) override {
        devices.push_back(d);
    }
    bool followsProgramSwitching() const override { return follows_; }
    void setFaderGain(float g) override { faderGains.push_back(g); }

    float volume = -1;
    bool fadingOut = false;
    std::vector<float> volumes;
    std::vector<double> fades;
    std::vector<std::optional<AudioDeviceInfo>> devices;
    std::vector<float> faderGains;
    int starts = 0;
    int stops = 0;

private:
    bool follows_;
};

// A mixer on virtual time with inputs named "A", "B", ... added on request.
class MixerFixture : public ::testing::Test {
protected:
    MixerFixture() { makeMixer(); }

    // A new mixer with a new router that has `device` selected already.
    void makeMixer(const std::optional<AudioDeviceInfo>& device = std::nullopt) {
        mixer.reset();
        router = std::make_shared<FakeAudioRouter>();
        router->selected = device;
        router->name = [this](const QUuid& id) { return nameOf(id); };
        compositor = std::make_shared<FakeCompositor>();
        mixer = std::make_unique<MixerState>(router, compositor, scheduler, settings);
    }

    QString nameOf(const QUuid& id) const {
        if (const InputRef in = mixer ? mixer->input(id) : nullptr) return in->base()->name();
        for (const auto& [n, i] : byName)
            if (i == id) return n;
        return QStringLiteral("?");
    }

    template <typename T>
    std::shared_ptr<T> add(std::shared_ptr<T> source) {
        byName[source->name()] = source->id();
        mixer->addInput(std::make_shared<AnyInputSource>(source));
        return source;
    }
    std::shared_ptr<FakeInput> addPlain(const QString& name) {
        return add(std::make_shared<FakeInput>(name));
    }
    std::shared_ptr<FakeLiveInput> addNetwork(const QString& name) {
        return add(std::make_shared<FakeLiveInput>(name, true));
    }
    std::shared_ptr<FakeLiveInput> addAudioDevice(const QString& name) {
        return add(std::make_shared<FakeLiveInput>(name, false));
    }
    // Adds plain inputs "A", "B", ... up to `count`.
    void addPlainInputs(int count) {
        for (int i = 0; i < count; ++i) addPlain(QString(QChar('A' + i)));
    }
    QUuid id(const QString& name) const { return byName.at(name); }
    OptionalId optId(const QString& name) const { return byName.at(name); }
    // The name of an optional id, "-" for none.
    QString label(const OptionalId& oid) const { return oid ? nameOf(*oid) : QStringLiteral("-"); }

    ManualScheduler scheduler;
    MemorySettings settings;
    std::shared_ptr<FakeAudioRouter> router;
    std::shared_ptr<FakeCompositor> compositor;
    std::unique_ptr<MixerState> mixer;
    std::map<QString, QUuid> byName;
};

} // namespace kalmo::test
