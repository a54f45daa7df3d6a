/*
 * Checks the audio router on virtual time: which device the cue bus plays on, what it hears of
 * Program, how gains fade, how the Program meter moves and how device trouble is reported. A test
 * appends buffers to a fake source's queues and then either advances the scheduler, so that the
 * router's own ticks run, or calls a tick method directly. The result is read from the null
 * backend's rendered samples, from the bus's `onWrite` hook or from the router's state. Delivering
 * alone plays nothing: a tick has to come between the delivery and the reading.
 */
#include "AudioRoutingFakes.h"

#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {

class AudioRouting : public RouterFixture {
protected:
    AudioRouting() {
        program = add(std::make_shared<FakeAudioInput>(QStringLiteral("Clip"), InputKind::mediaFile));
        mixer->setProgramInputID(program->id());
    }
    // Program delivers `count` buffers of 10 ms with the values start, start+0.01, ...
    std::vector<AudioBufferPtr> deliver(int count, float start = 0.1f) {
        // The caller gets back the same pointers that were queued, so a test can compare identity
        // and not only sample values. With a count of 3 and the default start the values are 0.1,
        // 0.11 and 0.12, which tells the buffers apart in the rendered output.
        std::vector<AudioBufferPtr> out;
        for (int i = 0; i < count; ++i) {
            out.push_back(constantBuffer(start + 0.01f * static_cast<float>(i)));
            program->queues.append(out.back());
        }
        return out;
    }
    std::shared_ptr<FakeAudioInput> program;
};

// The null backend, counting how often its output device list is read.
class CountingAudioBackend final : public AudioBackend {
public:
    explicit CountingAudioBackend(std::unique_ptr<NullAudioBackend> inner) : inner_(std::move(inner)) {
        // The engine sees only this wrapper, so a change of the inner device list has to be passed
        // on or the engine would never hear of it. Capturing `this` is fine because the wrapper
        // owns the inner backend.
        inner_->setDevicesChangedHandler([this] { notifyDevicesChanged(); });
    }
    QString name() const override { return inner_->name(); }
    QList<AudioDeviceInfo> outputDevices() const override {
        ++outputListReads;
        return inner_->outputDevices();
    }
    QList<AudioDeviceInfo> inputDevices() const override { return inner_->inputDevices(); }
    QString defaultOutputId() const override { return inner_->defaultOutputId(); }
    QString defaultInputId() const override { return inner_->defaultInputId(); }
    std::unique_ptr<AudioOutputStream> openOutput(const QString& deviceId, RenderFn render) override {
        return inner_->openOutput(deviceId, std::move(render));
    }

    // Mutable because `outputDevices()` is const and still has to count.
    mutable int outputListReads = 0;

private:
    std::unique_ptr<NullAudioBackend> inner_;
};

} // namespace

// Builds the show by hand because `RouterFixture` creates its own null backend and leaves no place
// for the counting one.
TEST(AudioRoutingCueTick, LooksUpDevicesOnlyWhenItBringsProgramAudio) {
    ManualScheduler scheduler;
    MemorySettings settings;
    auto null = std::make_unique<NullAudioBackend>();
    null->setDevices({device("main"), device("cue")}, {}, QStringLiteral("main"));
    auto counting = std::make_unique<CountingAudioBackend>(std::move(null));
    // Taken before the move: the engine owns the backend afterwards, and the reference holds as
    // long as the engine lives.
    CountingAudioBackend& backend = *counting;
    AudioEngine engine(std::move(counting));
    auto router = std::make_shared<AudioRoutingManager>(engine, scheduler);
    auto mixer = std::make_unique<MixerState>(router, nullptr, scheduler, settings);
    router->attach(mixer.get());
    auto program = std::make_shared<FakeAudioInput>(QStringLiteral("Clip"), InputKind::mediaFile);
    mixer->addInput(std::make_shared<AnyInputSource>(program));
    mixer->setProgramInputID(program->id());
    router->setHeadphoneOutputDevice(device("cue"));
    std::vector<AudioBufferPtr> written;
    router->headphoneBus().onWrite = [&](const AudioBufferPtr& b) { written.push_back(b); };

    // Just past a level tick, which looks at the devices' state by itself; the next
    // three cue ticks come before the next level tick.
    scheduler.advance(AudioRoutingManager::levelInterval + AudioRoutingManager::headphoneInterval / 4);
    // Setting up the show and choosing the cue device may read the list too, so only reads after
    // this point count.
    const int before = backend.outputListReads;
    scheduler.advance(3 * AudioRoutingManager::headphoneInterval);
    EXPECT_EQ(backend.outputListReads, before) << "ticks without Program audio look nothing up";
    EXPECT_TRUE(written.empty());

    program->queues.append(constantBuffer(0.2f));
    scheduler.advance(AudioRoutingManager::headphoneInterval);
    EXPECT_GT(backend.outputListReads, before) << "a tick with Program audio finds its device";
    EXPECT_EQ(written.size(), 1u);
    // The mixer goes while `written` still exists: the hook holds it by reference, and as the
    // later local it would otherwise be destroyed first.
    mixer.reset();
}

// Where the cue bus plays, by the chosen cue and main devices, the system default and
// the cue volume.
TEST_F(AudioRouting, CueBusPlaysOnItsOwnDeviceOnlyWhereMainIsNot) {
    struct Case {
        const char* what;
        std::optional<QString> cue;
        std::optional<QString> main;
        bool hasDefault;
        float volume;
        std::optional<QString> heardOn;  // none: silent
    };
    // An unset device means the system default. The bus is silent when cue and main come out as
    // the same device, or when the cue has no device at all. In the third case the unset cue
    // becomes "main" while the main output is on "spare", so the cue is heard on "main". In the
    // fifth there is no default, so the main output has no device to share with "cue".
    const Case cases[] = {
        {"both on the system default", std::nullopt, std::nullopt, true, 0.5f, std::nullopt},
        {"a cue device of its own", QString("cue"), std::nullopt, true, 0.5f, QString("cue")},
        {"main moved away from the default", std::nullopt, QString("spare"), true, 0.5f, QString("main")},
        {"the same device for both", QString("cue"), QString("cue"), true, 0.5f, std::nullopt},
        {"a cue device without any default", QString("cue"), std::nullopt, false, 0.5f, QString("cue")},
        {"no cue device and no default", std::nullopt, QString("spare"), false, 0.5f, std::nullopt},
        {"volume 0", QString("cue"), std::nullopt, true, 0.0f, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set again for each case, since the cases without a default would otherwise leave the
        // last one without it too.
        backend->setDevices({device("main"), device("cue"), device("spare")}, {},
                            c.hasDefault ? QStringLiteral("main") : QString());
        router->setHeadphoneOutputDevice(c.cue ? std::optional(device(*c.cue)) : std::nullopt);
        router->setSelectedOutputDevice(c.main ? std::optional(device(*c.main)) : std::nullopt);
        router->setHeadphoneVolume(c.volume);
        // Each case starts from a closed bus, so a stream opened for the case before cannot be
        // what is heard.
        router->headphoneBus().close();
        deliver(6);  // 60 ms: more than a stream gathers before it plays
        router->headphoneTick();
        for (const QString& id : {QStringLiteral("main"), QStringLiteral("cue"), QStringLiteral("spare")}) {
            // 2880 frames are the six delivered buffers of 480. The peak is therefore the last
            // buffer's value, 0.1 + 5 * 0.01 = 0.15, times the volume: 0.075 at volume 0.5.
            const float peak = loudest(heard(id, 2880));
            if (c.heardOn && *c.heardOn == id)
                EXPECT_NEAR(peak, 0.15f * c.volume, 1e-3f) << id.toStdString() << " plays the cue";
            else
                EXPECT_EQ(peak, 0.0f) << id.toStdString() << " stays silent";
        }
    }
}

TEST_F(AudioRouting, CueBusPlaysEveryProgramBufferOnceInOrder) {
    router->setHeadphoneOutputDevice(device("cue"));
    // At full volume the device's samples equal the delivered values, so they can be compared
    // directly below.
    router->setHeadphoneVolume(1.0f);
    std::vector<AudioBufferPtr> written;
    router->headphoneBus().onWrite = [&](const AudioBufferPtr& b) { written.push_back(b); };

    // An input heard before it went to Program brings no backlog with it.
    auto next = add(std::make_shared<FakeAudioInput>(QStringLiteral("Net"), InputKind::ndi));
    // This 0.9 is queued before the input is on Program and is left out of `expected`, so the test
    // fails if it reaches the bus.
    next->queues.append(constantBuffer(0.9f));
    std::vector<AudioBufferPtr> expected;
    // The start moves by 0.03 a round, which carries on the 0.01 steps of the three buffers
    // before: 0.1 to 0.12, then 0.13 to 0.15, and so on.
    for (int tick = 0; tick < 4; ++tick) {
        // Several buffers between two ticks: none of them is skipped.
        for (const auto& b : deliver(3, 0.1f + 0.03f * tick)) expected.push_back(b);
        scheduler.advance(AudioRoutingManager::headphoneInterval);
    }
    mixer->setProgramInputID(next->id());
    const AudioBufferPtr fresh = constantBuffer(0.4f);
    // Appended after the switch and before the next tick, so this is the first audio the new
    // Program input may bring to the bus.
    next->queues.append(fresh);
    expected.push_back(fresh);
    scheduler.advance(AudioRoutingManager::headphoneInterval);
    // Pointers are compared, so a dropped, repeated, reordered or copied buffer fails here, even
    // one with the right samples.
    EXPECT_EQ(written, expected);

    // The device hears them in that order (the first 10 ms of each at 0.1, 0.11, ...).
    const std::vector<float> out = heard(QStringLiteral("cue"), 480 * 3);
    EXPECT_FLOAT_EQ(out[0], 0.1f);
    EXPECT_FLOAT_EQ(out[480], 0.11f);
    EXPECT_FLOAT_EQ(out[960], 0.12f);
}

TEST_F(AudioRouting, CueBusIgnoresMuteAndExclusionAndFollowsAFormatChange) {
    router->setHeadphoneOutputDevice(device("cue"));
    mixer->setInputMuted(true, program->id());
    deliver(6);
    router->headphoneTick();
    EXPECT_GT(loudest(heard(QStringLiteral("cue"), 2880)), 0.0f) << "a muted Program input is still cued";

    // A source at another rate and channel count is converted, not dropped.
    auto mono = add(std::make_shared<FakeAudioInput>(QStringLiteral("Mono"), InputKind::ndi));
    mixer->setProgramInputID(mono->id());
    // A tick with nothing queued yet, so the eight buffers below reach a router that has already
    // run with this input on Program.
    router->headphoneTick();
    // 441 frames at 44100 Hz last 10 ms, so eight buffers make 80 ms, or about 3840 frames at
    // 48000 Hz. That covers the 2880 frames skipped below and the 480 that are measured.
    for (int i = 0; i < 8; ++i) mono->queues.append(constantBuffer(0.2f, 441, 44100, 1));
    router->headphoneTick();
    heard(QStringLiteral("cue"), 2880);  // past the start of the converted audio
    // The test leaves the cue volume as the router starts with it, so another starting volume
    // would move this 0.1, half of the 0.2 delivered.
    EXPECT_NEAR(loudest(heard(QStringLiteral("cue"), 480)), 0.1f, 2e-3f);
}

TEST_F(AudioRouting, CueBusNeverFallsFurtherBehindThanItsBound) {
    router->setHeadphoneOutputDevice(device("cue"));
    // 200 buffers of 480 frames are 96000 frames, all waiting when the single tick below runs.
    deliver(200);  // two seconds in one tick: a stall upstream
    router->headphoneTick();
    ASSERT_TRUE(router->headphoneBus().isOpen());
    // What is queued for the device is never more than the bound.
    const std::vector<float> out = heard(QStringLiteral("cue"), 48000);
    std::size_t playing = 0;
    // No delivered sample is 0, so each nonzero sample is a frame that was queued, and their
    // number is the depth of the queue. Nothing is written while the second is rendered.
    for (float s : out) playing += s != 0.0f ? 1 : 0;
    EXPECT_LE(playing, static_cast<std::size_t>(HeadphoneCueBus::queueLimitFrames));
    // Without this a bus that played nothing would pass the bound as well.
    EXPECT_GT(playing, 0u);
}

TEST_F(AudioRouting, AFailedOrUnpluggedCueDeviceShowsAndIsUsedAgainWhenListed) {
    router->setHeadphoneOutputDevice(device("cue"));
    std::vector<AudioOutputStatus> seen;
    QObject::connect(router.get(), &AudioRoutingManager::headphoneOutputStatusChanged, router.get(),
            [&](AudioOutputStatus s) { seen.push_back(s); });

    // The device stays in the list here. That is why the status is `failed` and not `vanished`,
    // which a device missing from the list gets further down.
    backend->setOutputFailing(QStringLiteral("cue"), true);
    deliver(6);
    // Long enough for a level tick, which looks at the state of the devices.
    scheduler.advance(AudioRoutingManager::levelInterval);
    EXPECT_EQ(router->headphoneOutputStatus(), AudioOutputStatus::failed);
    EXPECT_EQ(loudest(heard(QStringLiteral("cue"), 2880)), 0.0f);

    // The device works again once the audio system's list changes.
    backend->setOutputFailing(QStringLiteral("cue"), false);
    // The list is the same as before, but setting it makes the router look at its devices again:
    // the status is `ok` right after this call, with no tick in between.
    backend->setDevices({device("main"), device("cue"), device("spare")}, {}, QStringLiteral("main"));
    EXPECT_EQ(router->headphoneOutputStatus(), AudioOutputStatus::ok);
    deliver(6);
    router->headphoneTick();
    EXPECT_GT(loudest(heard(QStringLiteral("cue"), 2880)), 0.0f);

    // Unplugged: the bus stops (it must not fall back to the main output) ...
    backend->setDevices({device("main"), device("spare")}, {}, QStringLiteral("main"));
    EXPECT_EQ(router->headphoneOutputStatus(), AudioOutputStatus::vanished);
    EXPECT_FALSE(router->headphoneBus().isOpen());
    deliver(6);
    router->headphoneTick();
    // Program audio was delivered and a tick ran while the chosen device was missing, so a
    // fallback to the default would be heard here.
    EXPECT_EQ(loudest(heard(QStringLiteral("main"), 2880)), 0.0f);
    // ... and plays again when it is back.
    backend->setDevices({device("main"), device("cue"), device("spare")}, {}, QStringLiteral("main"));
    deliver(6);
    router->headphoneTick();
    EXPECT_GT(loudest(heard(QStringLiteral("cue"), 2880)), 0.0f);
    // One entry for each change of status. Ticks that find the status unchanged add nothing.
    EXPECT_EQ(seen, (std::vector<AudioOutputStatus>{AudioOutputStatus::failed, AudioOutputStatus::ok,
                                                    AudioOutputStatus::vanished, AudioOutputStatus::ok}));
    EXPECT_EQ(router->availableOutputDevices().size(), 3) << "the pickers follow the device list";
}

TEST_F(AudioRouting, AMainDeviceThatVanishesOrFailsShowsAndComesBack) {
    // This fake records each device it is given, which lets the test see what the mixer tells the
    // Program input.
    auto net = add(std::make_shared<FakeMicrophone>(QStringLiteral("Net"), InputKind::ndi));
    mixer->setProgramInputID(net->id());
    router->setSelectedOutputDevice(device("spare"));
    ASSERT_FALSE(net->devices.empty());
    EXPECT_EQ(net->devices.back(), device("spare")) << "the mixer points the Program input at the chosen device";
    // The fake makes no sound of its own, so this source keeps a stream on "spare" in use. It has
    // to live to the end, where it shows that the stream works again.
    const auto source = engine->addSource(QStringLiteral("spare"));  // what the input plays through

    backend->failOutput(QStringLiteral("spare"));
    // Calls the level update directly: the failure of a running stream is noticed there, without
    // waiting for a tick.
    router->updateProgramLevel();
    EXPECT_EQ(router->mainOutputStatus(), AudioOutputStatus::failed);
    backend->setDevices({device("main"), device("cue")}, {}, QStringLiteral("main"));
    EXPECT_EQ(router->mainOutputStatus(), AudioOutputStatus::vanished);
    backend->setDevices({device("main"), device("cue"), device("spare")}, {}, QStringLiteral("main"));
    EXPECT_EQ(router->mainOutputStatus(), AudioOutputStatus::ok) << "the stream was opened again";
    // Pushed through the source made before the failure, so the user of a stream need not ask for
    // a new one after the device returns.
    source->push(constantBuffer(0.3f, 4800));
    EXPECT_GT(loudest(heard(QStringLiteral("spare"), 480)), 0.0f);
}

TEST_F(AudioRouting, GainRegisterFadesInTwentyStepsAndEnsureStopsTheFade) {
    const QUuid a = QUuid::createUuid();
    const AudioGainRegister& gains = router->gainRegister();
    router->fadeOut(a, 2.0);
    EXPECT_FALSE(gains.gain(a)) << "no entry, no fade";
    EXPECT_FALSE(gains.isFading(a));

    router->ensureGainNode(a);
    router->fadeOut(a, 2.0);
    std::vector<float> steps;
    // A fade of 2 s in 20 steps lowers the gain by 0.05 every 0.1 s, from 0.95 down to 0.05. The
    // loop ends at 19 because the twentieth step removes the entry, and there would be no value
    // left to dereference.
    for (int i = 0; i < 19; ++i) {
        scheduler.advance(0.1);
        steps.push_back(*gains.gain(a));
    }
    for (int k = 1; k <= 19; ++k) EXPECT_NEAR(steps[static_cast<std::size_t>(k - 1)], 1.0f - 0.05f * k, 1e-5f) << k;
    scheduler.advance(0.1);
    EXPECT_FALSE(gains.gain(a)) << "the entry goes at the end of the fade";

    router->ensureGainNode(a);
    router->fadeOut(a, 2.0);
    scheduler.advance(0.5);
    // Five steps in, at 0.75, the call puts the gain back to 1 and cancels the fade. The 2 s that
    // follow go past the moment the fade would have ended.
    router->ensureGainNode(a);
    EXPECT_EQ(gains.gain(a), 1.0f);
    scheduler.advance(2.0);
    EXPECT_EQ(gains.gain(a), 1.0f) << "the fade stopped";

    router->setMuted(true, a);
    EXPECT_EQ(gains.gain(a), 0.0f);
    router->setMuted(false, a);
    EXPECT_EQ(gains.gain(a), 1.0f);
    router->removeGainNode(a);
    // Muting changes an existing entry but does not create one, so a removed input stays out of
    // the register.
    router->setMuted(true, a);
    EXPECT_FALSE(gains.gain(a));
}

TEST_F(AudioRouting, TakesKeepTheRegisterUpToDate) {
    auto other = add(std::make_shared<FakeAudioInput>(QStringLiteral("Other"), InputKind::ndi));
    const AudioGainRegister& gains = router->gainRegister();
    // The fixture put the clip on Program without a take. Cutting away and back brings it in
    // through a real cut, which is what writes its gain.
    mixer->fade(other->id(), std::nullopt);
    mixer->fade(program->id(), std::nullopt);
    EXPECT_EQ(gains.gain(program->id()), 1.0f) << "the input a cut brings in is at unity";
    EXPECT_FALSE(gains.gain(other->id())) << "the input a cut leaves is dropped";
    mixer->fade(other->id(), 1.0);
    EXPECT_EQ(gains.gain(other->id()), 1.0f);
    EXPECT_TRUE(gains.isFading(program->id())) << "the input a fade leaves fades out";
    // Half a second past the end of the 1 s fade, so the entry of the input that left is gone.
    scheduler.advance(1.5);
    EXPECT_FALSE(gains.gain(program->id()));
}

TEST_F(AudioRouting, ProgramMeterFollowsFreshBuffersAndFallsToZeroWhenASourceStops) {
    auto music = std::make_shared<FakeAudioSource>();
    mixer->setStandaloneAudioContributors({StandaloneAudioContributor{QUuid::createUuid(), music}});
    program->queues.append(constantBuffer(0.1f));
    scheduler.advance(AudioRoutingManager::levelInterval);
    EXPECT_NEAR(router->programAudioLevelMeter().level(), 0.224f, 1e-4f);
    music->queues.append(constantBuffer(0.2f));
    scheduler.advance(AudioRoutingManager::levelInterval);
    // The clip sends nothing new for this tick. The expected level is twice the one before, just
    // as the music's 0.2 is twice the clip's 0.1.
    EXPECT_NEAR(router->programAudioLevelMeter().level(), 0.448f, 1e-4f) << "the music counts too";

    // Nothing new arrives: the last buffers stop counting and the level falls to 0.
    for (int i = 0; i < 20; ++i) scheduler.advance(AudioRoutingManager::levelInterval);
    // Compared exactly: the level has to arrive at 0 and not merely come close to it.
    EXPECT_EQ(router->programAudioLevelMeter().level(), 0.0f);

    mixer->setInputMuted(true, program->id());
    program->queues.append(constantBuffer(0.5f));
    scheduler.advance(AudioRoutingManager::levelInterval);
    EXPECT_EQ(router->programAudioLevelMeter().level(), 0.0f) << "a muted Program input is no member";
}

TEST_F(AudioRouting, OnlyLaterDeviceChoicesAreAnnouncedAndShutdownStopsTheCueButNotTheMeter) {
    std::vector<std::optional<AudioDeviceInfo>> announced;
    auto token = router->observeSelectedOutputDevice([&](const auto& d) { announced.push_back(d); });
    router->setSelectedOutputDevice(device("spare"));
    router->setSelectedOutputDevice(device("spare"));
    router->setSelectedOutputDevice(std::nullopt);
    // The second choice of "spare" is no change and is not announced, while going back to the
    // system default is. The choice in force when the observation began is not reported either.
    EXPECT_EQ(announced, (std::vector<std::optional<AudioDeviceInfo>>{device("spare"), std::nullopt}));
    token.reset();
    router->setSelectedOutputDevice(device("cue"));
    EXPECT_EQ(announced.size(), 2u) << "a dropped token ends the observation";

    router->setHeadphoneOutputDevice(device("cue"));
    // The main output was just put on "cue", where the cue bus would be silent anyway. Moving it
    // back makes the absence of writes below prove that the tick has stopped.
    router->setSelectedOutputDevice(std::nullopt);
    int writes = 0;
    router->headphoneBus().onWrite = [&](const AudioBufferPtr&) { ++writes; };
    // Gives the shutdown an entry to clear, so the empty register below means something.
    router->ensureGainNode(program->id());
    router->shutdown();
    EXPECT_TRUE(router->gainRegister().gains().empty());
    deliver(3);
    scheduler.advance(1.0);
    EXPECT_EQ(writes, 0) << "the cue tick stopped";
    // No buffer was delivered before the shutdown, so a level above 0 can only come from a tick
    // that ran after it.
    EXPECT_GT(router->programAudioLevelMeter().level(), 0.0f) << "the level tick runs on";
}
