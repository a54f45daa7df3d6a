// The stream manager against a transport that plays the server: the status machine,
// the clock's times and sound, the saved-settings start, the key and the presets.

#include "KeyringTestSupport.h"
#include "RecordTestSupport.h"
#include "StreamTestSupport.h"
#include "control/OSCReceiver.h"
#include "core/ManualScheduler.h"
#include "mixer/MixerState.h"
#include "platform/MemorySecretStore.h"
#include "record/RTMPStreamManager.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStandardPaths>
#include <QUdpSocket>
#include <QUrl>

namespace kalmo::test {
namespace {

using State = StreamStatus::State;

// A secret store that refuses everything at once, like a locked keyring whose prompt
// cannot be shown.
class RefusingStore : public SecretStore {
public:
    void find(const QString&, const QString&, Answered answer) override { answer({Answer::Outcome::locked, {}, {}}); }
    void replace(const QString&, const QString&, const QByteArray&, Answered answer) override {
        answer({Answer::Outcome::locked, {}, {}});
    }
    bool isPersistent() const override { return true; }
};

// The user-defaults store, with every value ever written kept for inspection.
class WatchedSettings : public Settings {
public:
    QVariant value(const QString& key) const override { return values_.value(key); }
    void setValue(const QString& key, const QVariant& v) override {
        values_[key] = v;
        written.push_back(v.toString());
    }
    void remove(const QString& key) override { values_.remove(key); }
    bool contains(const QString& key) const override { return values_.contains(key); }
    bool everHeld(const QString& text) const {
        for (const QString& w : written)
            if (w.contains(text)) return true;
        return false;
    }
    QStringList written;

private:
    QHash<QString, QVariant> values_;
};

// The event loop the OSC listener's socket needs.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "stream_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

class RTMPStreamManagerTest : public ::testing::Test {
protected:
    RTMPStreamManagerTest() {
        mixer = std::make_unique<MixerState>(std::make_shared<FakeAudioRouter>(), std::make_shared<FakeCompositor>(),
                                             scheduler, settings);
        auto t = std::make_unique<SchedulerTicker>(scheduler);
        ticker = t.get();
        manager = std::make_unique<RTMPStreamManager>(
            scheduler, settings, &keys,
            [this] {
                auto t = std::make_shared<FakeTransport>();
                transports.push_back(t);
                return t;
            },
            std::move(t));
        manager->setMixer(mixer.get());
        input = std::make_shared<RecordInput>("Cam", InputKind::ndi);
        input->show(solidFrame(64, 36, 200, 40, 100));
        mixer->addInput(std::make_shared<AnyInputSource>(input));
        mixer->setProgramInputID(input->id());
    }
    ~RTMPStreamManagerTest() override { manager.reset(); }

    FakeTransport& transport() { return *transports.back(); }
    void start(const QString& key = "k3y") {
        manager->start("rtmp://127.0.0.1/live", key, StreamSettings::preset("720-3000"));
    }
    // Publish accepted, then picture and sound reach the server.
    void goLive() {
        transport().handlers.published();
        scheduler.runPending();
        transport().handlers.flowing();
    }
    // Ticks on virtual time; renders finish and come back after each.
    void run(double seconds, double step = 1.0 / 30) {
        for (double t = 0; t < seconds - 1e-9; t += step) {
            input->queues.append(sine(48000, 2, static_cast<int>(48000 * step)));
            scheduler.advance(step);
            manager->waitForRenders();
            scheduler.runPending();
        }
    }

    ManualScheduler scheduler;
    WatchedSettings settings;
    MemorySecretStore keys;
    std::unique_ptr<MixerState> mixer;
    SchedulerTicker* ticker = nullptr;
    std::unique_ptr<RTMPStreamManager> manager;
    std::vector<std::shared_ptr<FakeTransport>> transports;
    std::shared_ptr<RecordInput> input;
};

TEST_F(RTMPStreamManagerTest, StartConnectsPublishesAndGoesLiveOnlyOnceMediaFlows) {
    start();
    EXPECT_EQ(manager->status().state, State::connecting);
    ASSERT_EQ(transports.size(), 1u);
    EXPECT_EQ(transport().request.url, "rtmp://127.0.0.1/live");
    EXPECT_EQ(transport().request.streamKey, "k3y");
    EXPECT_EQ(transport().request.settings.id, "720-3000");
    EXPECT_EQ(manager->settings().id, "720-3000");

    transport().handlers.published();
    EXPECT_EQ(manager->status().state, State::connecting) << "accepted, but nothing sent yet";
    EXPECT_TRUE(manager->isRenderClockRunning());
    scheduler.runPending();
    manager->waitForRenders();
    scheduler.runPending();
    EXPECT_FALSE(transport().videoTimes.empty()) << "the first tick sends at once";

    transport().handlers.flowing();
    EXPECT_EQ(manager->status().state, State::live);
    EXPECT_EQ(manager->elapsed(), 0);
    scheduler.advance(0.5);
    EXPECT_NEAR(manager->elapsed(), 0.5, 1e-9);
    scheduler.advance(4.5);
    EXPECT_NEAR(manager->elapsed(), 5.0, 1e-9);

    manager->stop();
    EXPECT_EQ(manager->status().state, State::idle);
    EXPECT_EQ(manager->elapsed(), 0);
    EXPECT_TRUE(transport().closed);
    EXPECT_FALSE(manager->isRenderClockRunning());
}

// Each row: the notes the client gives after a start, and where the status ends.
TEST_F(RTMPStreamManagerTest, StatusTable) {
    struct Row {
        const char* name;
        bool publishFirst;
        bool connection;  // a connection note, else a stream note
        QString code, description;
        State expected;
        QString message;
    };
    const std::vector<Row> rows{
        {"connect failed", false, true, "NetConnection.Connect.Failed", "No route", State::error, "No route"},
        {"rejected, no text", false, true, "NetConnection.Connect.Rejected", "", State::error,
         "NetConnection.Connect.Rejected"},
        {"app shut down", true, true, "NetConnection.Connect.AppShutdown", "bye", State::error, "bye"},
        {"invalid app", false, true, "NetConnection.Connect.InvalidApp", "no app", State::error, "no app"},
        {"bad name", false, false, "NetStream.Publish.BadName", "taken", State::error, "taken"},
        {"stream connect failed", true, false, "NetStream.Connect.Failed", "x", State::error, "x"},
        {"stream rejected", true, false, "NetStream.Connect.Rejected", "", State::error, "NetStream.Connect.Rejected"},
        {"unknown code", true, true, "NetConnection.Something.Else", "?", State::connecting, ""},
        {"server closes while connecting", false, true, "NetConnection.Connect.Closed", "", State::error,
         "The server closed the connection"},
        {"server unpublishes", true, false, "NetStream.Unpublish.Success", "", State::error,
         "The server ended the stream"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        start();
        if (row.publishFirst) transport().handlers.published();
        const RTMPStatusRecord record{row.code, "error", row.description};
        (row.connection ? transport().handlers.connectionStatus : transport().handlers.streamStatus)(record);
        EXPECT_EQ(manager->status().state, row.expected);
        EXPECT_EQ(manager->status().errorMessage, row.message);
        if (row.expected == State::error) {
            EXPECT_FALSE(manager->isRenderClockRunning());
        }
        manager->stop();
        EXPECT_EQ(manager->status().state, State::idle);
    }
}

TEST_F(RTMPStreamManagerTest, StartIsIgnoredUnlessIdleAndStopWhileIdleDoesNothing) {
    manager->stop();
    EXPECT_TRUE(transports.empty());
    start();
    start();
    EXPECT_EQ(transports.size(), 1u);
    goLive();
    start();
    transport().handlers.startFailed("boom");
    EXPECT_EQ(manager->status().state, State::error);
    start();
    EXPECT_EQ(transports.size(), 1u) << "after an error the operator stops first";
    manager->stop();
    start();
    EXPECT_EQ(transports.size(), 2u);
}

TEST_F(RTMPStreamManagerTest, AnErrorStaysUntilTheOperatorStops) {
    start();
    goLive();
    transport().handlers.connectionStatus({"NetConnection.Connect.Failed", "error", "Lost it"});
    EXPECT_EQ(manager->status(), (StreamStatus{State::error, "Lost it"}));
    EXPECT_EQ(manager->elapsed(), 0);
    // The connection's closing note does not clear the error.
    transport().handlers.connectionStatus({"NetConnection.Connect.Closed", "status", ""});
    EXPECT_EQ(manager->status(), (StreamStatus{State::error, "Lost it"}));
    scheduler.advance(2);
    EXPECT_TRUE(transport().videoTimes.size() <= 2u) << "no pictures once failed";
    manager->stop();
    EXPECT_EQ(manager->status().state, State::idle);
    EXPECT_TRUE(transport().closed);
}

TEST_F(RTMPStreamManagerTest, NotesOfAStoppedStartChangeNothing) {
    start();
    FakeTransport& first = transport();
    manager->stop();
    first.handlers.published();
    first.handlers.flowing();
    first.handlers.startFailed("closed by the stop");
    first.handlers.connectionStatus({"NetConnection.Connect.Failed", "error", "x"});
    EXPECT_EQ(manager->status().state, State::idle);
    EXPECT_FALSE(manager->isRenderClockRunning());
}

TEST_F(RTMPStreamManagerTest, NoPictureReachesAStreamAfterItsStop) {
    start();
    goLive();
    run(0.2);
    // A tick hands a render to the queue; the stop comes before it is back.
    scheduler.advance(1.0 / 30);
    const auto sent = transport().videoTimes.size();
    manager->stop();
    manager->waitForRenders();
    scheduler.runPending();
    EXPECT_EQ(transport().appendsAfterClose, 0);
    EXPECT_EQ(transport().videoTimes.size(), sent);
}

TEST_F(RTMPStreamManagerTest, PictureTimesFollowOneClockAndNeverRepeatOrGoBack) {
    mixer->setFrameRate(FrameRate::p29_97);
    start();
    goLive();
    run(10.0, 1.0 / 29.97);
    const auto& times = transport().videoTimes;
    ASSERT_GT(times.size(), 290u);
    EXPECT_EQ(times.front(), 0);
    for (std::size_t i = 1; i < times.size(); ++i) ASSERT_GT(times[i], times[i - 1]) << i;
    // Every picture sits on the 29.97 grid (3003 ticks of 90 kHz).
    for (auto t : times) ASSERT_EQ(t % 3003, 0);
    // A main thread that was held up gets the newest tick, and the time moves on with
    // the clock, never back; a burst of late ticks still gets rising times.
    const auto before = times.back();
    scheduler.advance(0.5);
    manager->waitForRenders();
    scheduler.runPending();
    for (int i = 0; i < 3; ++i) {
        manager->renderTick();
        manager->waitForRenders();
        scheduler.runPending();
    }
    for (std::size_t i = 1; i < times.size(); ++i) ASSERT_GT(times[i], times[i - 1]);
    EXPECT_GE(times.back(), before + 3003 * 3);
}

// Program is composed on the clock's beat, each time as late as the main thread gets to
// the tick. Wherever the stream starts against the beat, it gets one picture a period:
// none lost, none repeated.
TEST_F(RTMPStreamManagerTest, ProgramComposedOnTheBeatFillsEveryPeriodWhereverTheStreamStarts) {
    mixer->setFrameRate(FrameRate::p30);
    const double period = 1.0 / 30;
    for (const double phase : startPhasesOnTheBeat) {
        SCOPED_TRACE(phase);
        ticker->beat = scheduler.now() - phase * period;
        start();
        goLive();  // the clock starts
        ticker->stop();  // the test ticks by hand from here, on the beat
        double beat = *ticker->beat + std::ceil(phase + 0.5) * period;
        for (std::size_t k = 0; k < 40; ++k, beat += period) {
            manager->waitForRenders();
            scheduler.runPending();
            scheduler.advance(beat + tickTakenUpLate[k % tickTakenUpLate.size()] * period - scheduler.now());
            manager->renderTick();
        }
        manager->waitForRenders();
        scheduler.runPending();
        EXPECT_EQ(manager->frameLosses().total(), 0);
        const auto& times = transport().videoTimes;
        ASSERT_GE(times.size(), 40u);
        for (std::size_t i = 1; i < times.size(); ++i) ASSERT_EQ(times[i] - times[i - 1], 3000) << i;
        manager->stop();
    }
}

// Pictures the transport let go after taking them (its link too slow) count once each
// as "link too slow", beside the periods the clock itself lost; the spell of a link too
// slow ends a second after the last one, and the count stays after Stop.
TEST_F(RTMPStreamManagerTest, PicturesALinkTooSlowLeftOutCountOnceAndAreSaidWhileItLasts) {
    mixer->setFrameRate(FrameRate::p30);
    start();
    goLive();
    run(1.0);
    EXPECT_EQ(manager->frameLosses().linkTooSlow, 0);
    EXPECT_FALSE(manager->isLinkTooSlow());

    transport().leftOut = {12, 0, 0.4, 1.5};
    transport().takesPictures = false;  // and the queue lets three go as they come
    run(0.1);
    EXPECT_EQ(manager->frameLosses().linkTooSlow, 12) << manager->frameLosses().causesText().toStdString();
    EXPECT_TRUE(manager->isLinkTooSlow());
    EXPECT_TRUE(manager->isLosingFrames());
    EXPECT_DOUBLE_EQ(manager->soundSecondsLeftOut(), 0.4);

    transport().takesPictures = true;
    // Pictures the machine was too late for count as the encoder's.
    transport().leftOut = {20, 4, 0.7, 0.9};
    run(0.5);
    EXPECT_EQ(manager->frameLosses().linkTooSlow, 20);
    EXPECT_EQ(manager->frameLosses().encoderBehind, 7);
    EXPECT_TRUE(manager->isLinkTooSlow());
    run(1.2);
    EXPECT_FALSE(manager->isLinkTooSlow()) << "a second without a picture left out";
    EXPECT_FALSE(manager->isLosingFrames());

    manager->stop();
    EXPECT_EQ(manager->frameLosses().linkTooSlow, 20);
    EXPECT_EQ(manager->frameLosses().encoderBehind, 7);
    EXPECT_DOUBLE_EQ(manager->soundSecondsLeftOut(), 0.7);
    // A new start counts afresh.
    start();
    goLive();
    EXPECT_EQ(manager->frameLosses().linkTooSlow, 0);
    EXPECT_DOUBLE_EQ(manager->soundSecondsLeftOut(), 0);
}

TEST_F(RTMPStreamManagerTest, AFrameRateChangeRearmsTheClockFromTheSameOrigin) {
    mixer->setFrameRate(FrameRate::p30);
    start();
    goLive();
    run(1.0);
    EXPECT_NEAR(ticker->lastPeriod, 1.0 / 30, 1e-9);
    mixer->setFrameRate(FrameRate::p60);
    EXPECT_NEAR(ticker->lastPeriod, 1.0 / 60, 1e-9);
    run(1.0, 1.0 / 60);
    const auto& times = transport().videoTimes;
    for (std::size_t i = 1; i < times.size(); ++i) ASSERT_GT(times[i], times[i - 1]);
    // Two seconds since going live: the last time stays near the clock on the wall.
    EXPECT_NEAR(times.back() / 90000.0, 2.0, 0.05);
}

TEST_F(RTMPStreamManagerTest, TheStreamDrainsItsOwnSoundQueueAndKeepsTime) {
    start();
    transport().handlers.published();
    run(2.0);
    // The recording's and network outputs' queues are left alone.
    EXPECT_GT(input->queues.queuedCount(AudioConsumer::recording), 50u);
    EXPECT_GT(input->queues.queuedCount(AudioConsumer::networkOutputs), 50u);
    EXPECT_EQ(input->queues.queuedCount(AudioConsumer::stream), 0u);
    // One unbroken run of sound on the stream's timeline.
    const auto& audio = transport().audio;
    ASSERT_FALSE(audio.empty());
    std::int64_t end = audio.front().first;
    for (const auto& [position, buffer] : audio) {
        EXPECT_GE(position, end - 1);
        end = position + buffer->frameCount();
    }
    EXPECT_NEAR(end / 48000.0, 2.0 - TimedAudioMix::defaultCushionSeconds, 0.1);
}

TEST_F(RTMPStreamManagerTest, WithoutProgramSoundTheStreamCarriesSilence) {
    mixer->setProgramInputID(std::nullopt);
    start();
    transport().handlers.published();
    for (int i = 0; i < 60; ++i) {
        scheduler.advance(1.0 / 30);
        manager->waitForRenders();
        scheduler.runPending();
    }
    const auto& audio = transport().audio;
    ASSERT_FALSE(audio.empty());
    const auto& last = audio.back();
    EXPECT_NEAR((last.first + last.second->frameCount()) / 48000.0, 2.0 - TimedAudioMix::defaultCushionSeconds,
                0.1);
    EXPECT_EQ(last.second->channel(0)[0], 0.0f);
}

// A stream that lost frames keeps its count after Stop. A new start counts from
// nothing, so one the server refuses (another publisher on the key, or the old session
// it still holds after a link failure) shows its own reason and none of the losses of
// the stream before it.
TEST_F(RTMPStreamManagerTest, ANewStartShowsItsOwnOutcomeAndNoLossesOfTheStreamBefore) {
    struct Case {
        const char* what;
        std::function<void()> attempt;
        StreamStatus expected;
    };
    const std::vector<Case> cases = {
        {"the publish refused", [this] {
             start();
             transport().handlers.startFailed("Already publishing");
         }, {State::error, "Already publishing"}},
        {"the server's note refuses the name", [this] {
             start();
             transport().handlers.streamStatus({"NetStream.Publish.BadName", "error", "Already publishing"});
         }, {State::error, "Already publishing"}},
        {"still connecting", [this] { start(); }, {State::connecting, {}}},
        {"no key typed", [this] { start(""); }, {State::error, RTMPStreamManager::noStreamKeyText}},
        {"nothing saved", [this] { manager->startWithSavedSettings(); },
         {State::error, RTMPStreamManager::noServerURLText}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // On air, the link too slow for every picture, then lost.
        start();
        goLive();
        transport().takesPictures = false;
        run(1.0);
        transport().handlers.connectionStatus({"NetConnection.Connect.Failed", "error", "Broken pipe"});
        const std::int64_t lost = manager->frameLosses().total();
        ASSERT_GT(lost, 20);
        manager->stop();
        EXPECT_EQ(manager->frameLosses().total(), lost) << "kept after Stop";
        EXPECT_FALSE(manager->isLosingFrames());

        int lossChanges = 0;
        const QMetaObject::Connection watch =
            QObject::connect(manager.get(), &RTMPStreamManager::frameLossesChanged, [&] { ++lossChanges; });
        c.attempt();
        QObject::disconnect(watch);
        EXPECT_EQ(manager->status(), c.expected);
        EXPECT_EQ(manager->frameLosses(), FrameLosses{});
        EXPECT_FALSE(manager->isLosingFrames());
        EXPECT_EQ(lossChanges, 1) << "the views are told once";
        manager->stop();
        EXPECT_EQ(manager->frameLosses(), FrameLosses{});
    }

    // A start that goes live counts its own losses alone.
    start();
    goLive();
    transport().takesPictures = false;
    run(0.2);
    const std::int64_t own = manager->frameLosses().total();
    EXPECT_GT(own, 0);
    EXPECT_LE(own, 7) << "0.2 s at 30p: none of the earlier stream's";
    manager->stop();
}

TEST_F(RTMPStreamManagerTest, SavedSettingsStart) {
    manager->saveStreamKey("osc-key");
    settings.setValue("kalmo.rtmp.url", "rtmp://127.0.0.1/live");
    manager->startWithSavedSettings();
    ASSERT_EQ(transports.size(), 1u);
    EXPECT_EQ(transport().request.url, "rtmp://127.0.0.1/live");
    EXPECT_EQ(transport().request.streamKey, "osc-key");
    EXPECT_EQ(transport().request.settings.id, "1080-4500") << "no saved id: the default preset";
    manager->stop();

    for (const auto& [saved, expected] : std::vector<std::pair<QString, QString>>{
             {"720-3000", "720-3000"}, {"720-3000 ", "1080-4500"}, {"1080-6000", "1080-6000"}, {"1080-6OOO", "1080-4500"}}) {
        settings.setValue("kalmo.rtmp.settingsID", saved);
        manager->startWithSavedSettings();
        EXPECT_EQ(transport().request.settings.id, expected) << saved.toStdString();
        manager->stop();
    }
}

// Every start that lacks what it needs says why, in the status and the log, and
// connects nowhere; once the operator has stopped (cleared) it, a start can run again.
TEST_F(RTMPStreamManagerTest, AStartThatCannotBeginSaysWhy) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::function<void()> begin;
        QString why;
    };
    const auto saved = [this] { manager->startWithSavedSettings(); };
    const auto typed = [this](const QString& url, const QString& key) {
        return [this, url, key] { manager->start(url, key, StreamSettings::defaultPreset()); };
    };
    const std::vector<Case> cases = {
        {"nothing saved", [] {}, saved, RTMPStreamManager::noServerURLText},
        {"a URL and no key", [&] { settings.setValue("kalmo.rtmp.url", "rtmp://127.0.0.1/live"); }, saved,
         RTMPStreamManager::noStreamKeyText},
        {"a key and no URL", [&] { manager->saveStreamKey("k3y"); }, saved, RTMPStreamManager::noServerURLText},
        {"an emptied key", [&] {
             settings.setValue("kalmo.rtmp.url", "rtmp://127.0.0.1/live");
             manager->saveStreamKey("k3y");
             manager->saveStreamKey("");
         }, saved, RTMPStreamManager::noStreamKeyText},
        {"a stored key that is not text", [&] {
             settings.setValue("kalmo.rtmp.url", "rtmp://127.0.0.1/live");
             keys.replace(StreamSettings::keyService, StreamSettings::keyAccount, QByteArray("\xff\xfe", 2));
         }, saved, RTMPStreamManager::noStreamKeyText},
        {"no URL typed", [] {}, typed("", "k3y"), RTMPStreamManager::noServerURLText},
        {"no key typed", [] {}, typed("rtmp://127.0.0.1/live", ""), RTMPStreamManager::noStreamKeyText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings.remove("kalmo.rtmp.url");
        manager->saveStreamKey("");
        c.prepare();
        AllLogs logs;
        int changes = 0;
        auto sub = manager->observeStatus([&] { ++changes; });
        c.begin();
        EXPECT_EQ(manager->status(), (StreamStatus{State::error, c.why}));
        EXPECT_EQ(changes, 1);
        EXPECT_TRUE(logs.contains("RTMPStream: start: not started: " + c.why));
        EXPECT_TRUE(transports.empty());
        manager->stop();
        EXPECT_EQ(manager->status().state, State::idle);
    }

    // Once it has what it needs, the same start runs.
    settings.setValue("kalmo.rtmp.url", "rtmp://127.0.0.1/live");
    manager->saveStreamKey("k3y");
    manager->startWithSavedSettings();
    EXPECT_EQ(transports.size(), 1u);
    // A start while one runs or has failed changes nothing and says so in the log.
    AllLogs logs;
    manager->startWithSavedSettings();
    EXPECT_TRUE(logs.contains("start: not started: the stream is already connecting"));
    transport().handlers.startFailed("refused");
    manager->startWithSavedSettings();
    EXPECT_TRUE(logs.contains("start: not started: the stream has failed (refused); stop it first"));
    EXPECT_EQ(manager->status(), (StreamStatus{State::error, "refused"}));
    EXPECT_EQ(transports.size(), 1u);
}

// A controller's "/kalmo/streamstart", sent by oscsend to the OSC listener, when the
// stream lacks what it needs: the status (and so the controller's feedback) and the log
// say why; with a URL and a stored key it connects.
TEST_F(RTMPStreamManagerTest, AStreamStartFromOSCSaysWhyItCannotBegin) {
    const QString oscsend = QStandardPaths::findExecutable("oscsend");
    if (oscsend.isEmpty()) GTEST_SKIP() << "oscsend (liblo-tools) is not installed";
    app();
    std::shared_ptr<RemoteStream> remote(manager.get(), [](RemoteStream*) {});
    OSCReceiver osc(scheduler);
    osc.configure(mixer.get(), {}, {}, {}, {}, remote, {});
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    osc.setPort(probe.localPort());
    probe.close();
    osc.start();
    ASSERT_TRUE(osc.isListening());
    const auto streamStatus = [&] {
        for (const auto& [address, value] : osc.stateMessages())
            if (address == "/kalmo/state/streamstatus") return value;
        return -1;
    };

    struct Case {
        const char* what;
        std::function<void()> prepare;
        StreamStatus want;
        int oscStatus;
    };
    const std::vector<Case> cases = {
        {"nothing saved", [] {}, {State::error, RTMPStreamManager::noServerURLText}, 3},
        // A key typed in the settings and left with Close is never stored.
        {"a URL and no stored key", [&] { settings.setValue("kalmo.rtmp.url", "rtmp://127.0.0.1/live"); },
         {State::error, RTMPStreamManager::noStreamKeyText}, 3},
        {"a URL and a stored key", [&] {
             settings.setValue("kalmo.rtmp.url", "rtmp://127.0.0.1/live");
             manager->saveStreamKey("k3y");
         }, {State::connecting, {}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        manager->stop();
        settings.remove("kalmo.rtmp.url");
        manager->saveStreamKey("");
        c.prepare();
        AllLogs logs;
        QProcess::execute(oscsend, {"127.0.0.1", QString::number(osc.port()), "/kalmo/streamstart"});
        QDeadlineTimer deadline(5000);
        while (manager->status().state == State::idle && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            scheduler.runPending();
        }
        EXPECT_EQ(manager->status(), c.want);
        EXPECT_EQ(streamStatus(), c.oscStatus);
        if (c.want.state == State::error) {
            EXPECT_TRUE(logs.contains("start: not started: " + c.want.errorMessage));
        }
    }
    EXPECT_EQ(transports.size(), 1u);
    EXPECT_EQ(transport().request.streamKey, "k3y");
}

TEST_F(RTMPStreamManagerTest, Presets) {
    const auto& p = StreamSettings::presets();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0], (StreamSettings{"1080-6000", "1080p — 6000 kbps", 1920, 1080, 6000000, 128000}));
    EXPECT_EQ(p[1], (StreamSettings{"1080-4500", "1080p — 4500 kbps", 1920, 1080, 4500000, 128000}));
    EXPECT_EQ(p[2], (StreamSettings{"720-3000", "720p — 3000 kbps", 1280, 720, 3000000, 128000}));
    EXPECT_EQ(StreamSettings::preset("nope").id, "1080-4500");
    EXPECT_EQ(StreamSettings::preset("720-3000").id, "720-3000");
    EXPECT_EQ(manager->settings().id, "1080-4500");
}

TEST_F(RTMPStreamManagerTest, TheKeyStore) {
    EXPECT_FALSE(loadedKey(*manager, scheduler));
    manager->saveStreamKey("first");
    manager->saveStreamKey("second");
    EXPECT_EQ(loadedKey(*manager, scheduler), QString("second"));
    EXPECT_TRUE(manager->isStreamKeySaved());
    EXPECT_EQ(keys.find(StreamSettings::keyService, StreamSettings::keyAccount), QByteArray("second"));
    // Bytes that are not UTF-8 read as no key.
    keys.replace(StreamSettings::keyService, StreamSettings::keyAccount, QByteArray("\xff\xfe\xfd", 3));
    EXPECT_FALSE(loadedKey(*manager, scheduler));
    // The key never goes to the user-defaults store.
    EXPECT_FALSE(settings.everHeld("second"));
}

TEST_F(RTMPStreamManagerTest, WithoutASecretStoreTheKeyIsKeptForThisRunAndSaidToBe) {
    for (SecretStore* store : std::initializer_list<SecretStore*>{nullptr, new RefusingStore}) {
        std::unique_ptr<SecretStore> owned(store);
        RTMPStreamManager m(scheduler, settings, store, [] { return std::make_shared<FakeTransport>(); },
                            std::make_unique<SchedulerTicker>(scheduler));
        EXPECT_FALSE(loadedKey(m, scheduler));
        m.saveStreamKey("run-only");
        EXPECT_EQ(loadedKey(m, scheduler), QString("run-only"));
        EXPECT_FALSE(m.isStreamKeySaved());
        EXPECT_EQ(m.hasSecretStore(), store != nullptr);
        EXPECT_FALSE(settings.everHeld("run-only"));
    }
}

TEST_F(RTMPStreamManagerTest, TheKeyIsMaskedInEveryMessageAndLogLine) {
    AllLogs logs;
    const QString key = "live_8431_Sup3rS3cret";
    start(key);
    transport().handlers.startFailed("Server error: stream " + key + " is already publishing (" +
                                     QUrl::toPercentEncoding(key + "/x") + ")");
    EXPECT_EQ(manager->status().state, State::error);
    EXPECT_FALSE(manager->status().errorMessage.contains(key));
    EXPECT_TRUE(manager->status().errorMessage.contains("•••"));
    manager->stop();
    start(key);
    transport().handlers.connectionStatus({"NetConnection.Connect.Rejected", "error", "bad key " + key});
    EXPECT_FALSE(manager->status().errorMessage.contains(key));
    manager->stop();
    EXPECT_FALSE(logs.contains(key));
    EXPECT_TRUE(logs.contains("start: connect/publish failed: "));
}

TEST_F(RTMPStreamManagerTest, QuittingNeverWaitsForTheServerOnTheMainThread) {
    AllLogs logs;
    start();
    goLive();
    transport().confirmsClose = false;
    const auto begun = std::chrono::steady_clock::now();
    manager->finishForTermination();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count(), 1.0)
        << "quit waited for the server";
    EXPECT_EQ(manager->status().state, State::idle);
    EXPECT_TRUE(transport().closed);
    EXPECT_EQ(manager->closingCount(), 1u) << "still closing; the application waits with the show running";
    start();
    EXPECT_EQ(manager->status().state, State::idle) << "nothing starts once quitting began";
    EXPECT_EQ(transports.size(), 1u);
    manager->abandonClosing();
    EXPECT_EQ(manager->closingCount(), 0u);
    EXPECT_TRUE(logs.contains("quit: the server did not confirm the end of the stream"));
}

TEST_F(RTMPStreamManagerTest, OSCSeesTheStatusChange) {
    int changes = 0;
    auto sub = manager->observeStatus([&] { ++changes; });
    start();
    goLive();
    manager->stop();
    EXPECT_EQ(changes, 3);
}

} // namespace
} // namespace kalmo::test

namespace kalmo::test {
namespace {

// A start from the saved settings (OSC) while the keyring asks its owner for its
// password for 5 s: the show runs on meanwhile (the start returns at once, the show's
// timers keep their pace), the status and OSC say the stream waits for the keyring,
// and the start then goes on as the prompt ends: on to the server with the key, or the
// reason it cannot, said as a start without a key is. A stop while waiting ends the
// start for good; a later start waits afresh.
TEST_F(RTMPStreamManagerTest, AStartWaitsForASlowKeyringWithoutHoldingTheShow) {
    using Outcome = SecretStore::Answer::Outcome;
    struct Row {
        const char* what;
        Outcome prompt;
        bool stored;
        bool stopWhileWaiting;
        StreamStatus after;
    };
    const Row rows[] = {
        {"the owner gives the password", Outcome::done, true, false, {State::connecting, {}}},
        {"the owner dismisses the prompt", Outcome::locked, true, false,
         {State::error, RTMPStreamManager::keyringLockedText}},
        {"the keyring fails", Outcome::failed, true, false,
         {State::error,
          "The keyring could not be read (The name org.freedesktop.secrets was not provided by any .service files)"}},
        {"no key is stored", Outcome::done, false, false, {State::error, RTMPStreamManager::noStreamKeyText}},
        {"the operator stops while waiting", Outcome::done, true, true, {State::idle, {}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        transports.clear();
        SlowKeyring keyring(scheduler);
        keyring.outcome = row.prompt;
        if (row.stored) keyring.kept.replace(StreamSettings::keyService, StreamSettings::keyAccount, "k3y");
        settings.setValue("kalmo.rtmp.url", "rtmp://127.0.0.1/live");
        RTMPStreamManager m(
            scheduler, settings, &keyring,
            [this] {
                auto t = std::make_shared<FakeTransport>();
                transports.push_back(t);
                return t;
            },
            std::make_unique<SchedulerTicker>(scheduler));
        m.setMixer(mixer.get());
        std::shared_ptr<RemoteStream> remote(&m, [](RemoteStream*) {});
        OSCReceiver osc(scheduler);
        osc.configure(mixer.get(), {}, {}, {}, {}, remote, {});
        const auto oscStatus = [&] {
            for (const auto& [address, value] : osc.stateMessages())
                if (address == "/kalmo/state/streamstatus") return value;
            return -1;
        };
        // The show's own turns: an output's clock, say.
        int showTicks = 0;
        TimerHandle show = scheduler.every(0.1, [&] { ++showTicks; });
        AllLogs logs;

        static_cast<RemoteStream&>(m).startWithSavedSettings();
        EXPECT_EQ(m.status(), (StreamStatus{State::connecting, {}, true}));
        EXPECT_EQ(keyring.finds, 1);
        EXPECT_TRUE(transports.empty());
        EXPECT_EQ(oscStatus(), 1);
        EXPECT_TRUE(logs.contains("start: waiting for the keyring to give the stream key"));
        scheduler.advance(2.5);
        EXPECT_EQ(showTicks, 25) << "the show ran on while the keyring asked";
        EXPECT_EQ(m.status(), (StreamStatus{State::connecting, {}, true}));
        m.startWithSavedSettings();
        EXPECT_TRUE(logs.contains("start: not started: the stream is waiting for the keyring"));
        EXPECT_EQ(keyring.finds, 1);
        if (row.stopWhileWaiting) {
            m.stop();
            EXPECT_EQ(m.status().state, State::idle);
        }
        scheduler.advance(2.5);
        EXPECT_EQ(showTicks, 50);
        EXPECT_EQ(m.status(), row.after);
        EXPECT_EQ(transports.size(), row.after.state == State::connecting ? 1u : 0u);
        EXPECT_EQ(oscStatus(), row.after.state == State::idle ? 0 : row.after.state == State::connecting ? 1 : 3);
        if (row.after.state == State::error) {
            EXPECT_TRUE(logs.contains("start: not started: " + row.after.errorMessage));
        }
        if (!transports.empty()) {
            EXPECT_EQ(transport().request.streamKey, "k3y");
            goLive();
            EXPECT_EQ(m.status().state, State::live);
        }
        if (row.stopWhileWaiting) {
            // A later start waits for the keyring afresh, and goes on once it answers.
            m.startWithSavedSettings();
            EXPECT_TRUE(m.status().waitsForKeyring);
            scheduler.advance(5.0);
            EXPECT_EQ(transports.size(), 1u);
            EXPECT_EQ(keyring.finds, 2);
        }
        m.stop();
        show.cancel();
        EXPECT_FALSE(logs.contains("k3y"));
    }
}

// Start in the stream section saves the typed key and connects at once: the keyring
// is told in the background, and until it keeps the key (or where it cannot) the key
// is kept for this run, so a start from OSC meanwhile has the newest key.
TEST_F(RTMPStreamManagerTest, SavingTheKeyNeverWaitsForTheKeyring) {
    using Outcome = SecretStore::Answer::Outcome;
    for (const Outcome prompt : {Outcome::done, Outcome::locked}) {
        SCOPED_TRACE(prompt == Outcome::done ? "the password given" : "the prompt dismissed");
        SlowKeyring keyring(scheduler);
        keyring.outcome = prompt;
        RTMPStreamManager m(scheduler, settings, &keyring, [] { return std::make_shared<FakeTransport>(); },
                            std::make_unique<SchedulerTicker>(scheduler));
        int savedChanges = 0;
        QObject::connect(&m, &RTMPStreamManager::streamKeySavedChanged, [&] { ++savedChanges; });
        m.saveStreamKey("typed");
        EXPECT_EQ(keyring.replaces, 1);
        EXPECT_EQ(loadedKey(m, scheduler), QString("typed")) << "the newest key, before the keyring answers";
        EXPECT_EQ(keyring.finds, 0);
        EXPECT_TRUE(m.isStreamKeySaved()) << "not said to fail before it has";
        scheduler.advance(5.0);
        EXPECT_EQ(m.isStreamKeySaved(), prompt == Outcome::done);
        EXPECT_EQ(savedChanges, prompt == Outcome::done ? 0 : 1);
        EXPECT_EQ(keyring.kept.find(StreamSettings::keyService, StreamSettings::keyAccount),
                  prompt == Outcome::done ? std::optional<QByteArray>("typed") : std::nullopt);
        // Kept, the key is asked of the keyring again; refused, it stays for this run.
        std::optional<RTMPStreamManager::KeyLoad> load;
        m.loadStreamKey([&](const RTMPStreamManager::KeyLoad& l) { load = l; });
        scheduler.advance(5.0);
        ASSERT_TRUE(load);
        EXPECT_EQ(load->key, QString("typed"));
        EXPECT_EQ(keyring.finds, prompt == Outcome::done ? 1 : 0);
    }
}

} // namespace
} // namespace kalmo::test
