// Real paths through the PulseAudio daemon that scripts/run-tests starts: what the
// router and the sync test send reaches null sinks of the test's own, and is read back
// from the sinks' monitors. Skipped where no audio server runs.
#include "AudioRoutingFakes.h"

#include "audio/QtAudioBackend.h"
#include "audiorouting/SyncTestManager.h"
#include "core/QtScheduler.h"
#include "sources/AudioServerSupport.h"
#include "sources/MediaFileInput.h"
#include "sources/MediaFixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>
#include <iostream>

using namespace kalmo;
using namespace kalmo::test;

namespace {

// A null sink and an input made of its monitor, named after the test process.
struct TestSink {
    QString name;
    ServerModule sink;
    RemappedMonitor monitor;
    explicit TestSink(const QString& role)
        : name(QStringLiteral("kalmo_%1_%2").arg(role).arg(QCoreApplication::applicationPid())),
          sink({"module-null-sink", "sink_name=" + name}),
          monitor(name + QStringLiteral("_heard"), {}, name) {}
    bool loaded() const { return sink.loaded() && monitor.loaded(); }
    QString heardID() const { return name + QStringLiteral("_heard"); }
};

// Runs the event loop until `done`, at most `seconds`.
bool runUntil(QCoreApplication& app, const std::function<bool()>& done, double seconds) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > seconds * 1000) return false;
        app.processEvents();
        QThread::msleep(2);
    }
    return true;
}

// A show on the audio server with the router attached.
struct ServerShow {
    QCoreApplication& app;
    AudioEngine engine{std::make_unique<QtAudioBackend>()};
    QtScheduler scheduler{&app};
    MemorySettings settings;
    std::shared_ptr<AudioRoutingManager> router = std::make_shared<AudioRoutingManager>(engine, scheduler);
    std::unique_ptr<MixerState> mixer = std::make_unique<MixerState>(router, nullptr, scheduler, settings);
    AudioInputManager inputs{engine, scheduler};

    explicit ServerShow(QCoreApplication& a) : app(a) { router->attach(mixer.get()); }
    ~ServerShow() { mixer.reset(); }
    std::optional<AudioDeviceInfo> output(const QString& id) {
        runUntil(app, [&] { return engine.outputDevice(id).has_value(); }, 5);
        return engine.outputDevice(id);
    }
    std::shared_ptr<AudioDeviceInput> heard(const TestSink& sink) {
        auto in = listedInput(app, engine, inputs, sink.heardID());
        if (in) in->start();
        return in;
    }
};

} // namespace

TEST(AudioRoutingServer, ProgramAudioOfAMediaInputReachesTheMainDeviceAndTheCueItsOwnDevice) {
    if (!audioServerRuns()) GTEST_SKIP() << "no PulseAudio server runs here (scripts/run-tests starts one)";
    const MediaFixtures& media = MediaFixtures::get();
    if (!media.ok) GTEST_SKIP() << "ffmpeg cannot make the media fixtures";
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    TestSink main(QStringLiteral("main")), cue(QStringLiteral("cue"));
    ASSERT_TRUE(main.loaded() && cue.loaded());
    ServerShow show(app);
    const auto mainDevice = show.output(main.name), cueDevice = show.output(cue.name);
    ASSERT_TRUE(mainDevice && cueDevice);
    auto mainHeard = show.heard(main), cueHeard = show.heard(cue);
    ASSERT_TRUE(mainHeard && cueHeard);

    show.router->setSelectedOutputDevice(mainDevice);
    show.router->setHeadphoneOutputDevice(cueDevice);
    show.router->setHeadphoneVolume(1.0f);
    auto clip = MediaFileInput::open(media.counterH264, show.scheduler, &show.engine);  // a 440 Hz tone
    clip->setLooping(true);
    show.mixer->addInput(std::make_shared<AnyInputSource>(clip));
    ASSERT_TRUE(runUntil(app, [&] { return clip->duration() > 0; }, 5));
    show.mixer->fade(clip->id(), std::nullopt);
    clip->play();

    EXPECT_TRUE(runUntil(app, [&] { return mainHeard->level() > 0.05f && cueHeard->level() > 0.05f; }, 8))
        << "main " << mainHeard->level() << ", cue " << cueHeard->level();
    EXPECT_EQ(show.router->mainOutputStatus(), AudioOutputStatus::ok);
    EXPECT_EQ(show.router->headphoneOutputStatus(), AudioOutputStatus::ok);

    // With the cue volume at 0 the cue device falls silent while Program plays on.
    show.router->setHeadphoneVolume(0.0f);
    EXPECT_TRUE(runUntil(app, [&] { return cueHeard->level() < 0.005f && mainHeard->level() > 0.05f; }, 5))
        << "main " << mainHeard->level() << ", cue " << cueHeard->level();
    clip->pause();
}

// The beep goes out on a sink and comes back through its monitor, as a microphone in
// the room would hear it; the camera sees the flash a known time after that beep reached
// the microphone input. The sync test measures that offset to within one audio block of
// the microphone, whatever the server's own latency.
TEST(AudioRoutingServer, TheSyncTestMeasuresAKnownOffsetBetweenFlashAndBeep) {
    if (!audioServerRuns()) GTEST_SKIP() << "no PulseAudio server runs here (scripts/run-tests starts one)";
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    TestSink room(QStringLiteral("room"));
    ASSERT_TRUE(room.loaded());
    ServerShow show(app);
    const auto speaker = show.output(room.name);
    ASSERT_TRUE(speaker);
    show.router->setSelectedOutputDevice(speaker);
    auto mic = show.heard(room);
    ASSERT_TRUE(mic);
    show.mixer->addInput(std::make_shared<AnyInputSource>(mic));
    auto camera = std::make_shared<FakeCamera>(QStringLiteral("Cam"));
    camera->show(20);
    show.mixer->addInput(std::make_shared<AnyInputSource>(camera));

    SyncTestManager manager(show.engine, show.scheduler, SyncTestManager::Timing{0.5, 0.01, 0.12, 0.4});
    manager.setMixer(show.mixer.get());
    manager.setAudioRouter(show.router.get());
    manager.setSelectedVideoInputID(camera->id());
    manager.setSelectedAudioInputID(mic->id());
    constexpr double offset = 0.1;
    bool armed = false;
    QObject::connect(&manager, &SyncTestManager::flashIntensityChanged, &manager, [&](double v) {
        if (v == 1) armed = true;
    });
    double block = 0;
    QObject::connect(mic.get(), &AudioDeviceInput::latestAudioBufferChanged, mic.get(), [&] {
        const AudioBufferPtr b = mic->latestAudioBuffer();
        if (!b) return;
        block = std::max(block, b->duration());
        if (!armed || rmsLevel(*b) < 0.1f) return;
        armed = false;  // this cycle's beep has reached the microphone
        show.scheduler.after(offset, [&] { camera->show(235); });
        show.scheduler.after(offset + 0.12, [&] { camera->show(20); });
    });
    manager.setEnabled(true);
    ASSERT_FALSE(manager.beepFailed());
    runUntil(app, [] { return false; }, 1.0);  // the room settles

    manager.startMeasuring();
    ASSERT_TRUE(runUntil(app, [&] { return !manager.isMeasuring(); }, 20));
    manager.setEnabled(false);
    ASSERT_TRUE(manager.measuredDelayMilliseconds()) << manager.statusMessage().toStdString();
    const double blockMs = block * 1000.0;
    std::cout << "sync test through the server: " << *manager.measuredDelayMilliseconds()
              << " ms measured for 100 ms; audio blocks of " << blockMs << " ms" << std::endl;
    EXPECT_NEAR(*manager.measuredDelayMilliseconds(), offset * 1000.0, blockMs);
}
