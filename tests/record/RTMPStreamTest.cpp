// The stream against a real nginx RTMP server on loopback: publish and read back with
// ffprobe, refusals, a server that goes away or stops answering, and stop.

#include "KeyringTestSupport.h"
#include "RecordTestSupport.h"
#include "StreamTestSupport.h"
#include "core/ManualScheduler.h"
#include "core/MemorySettings.h"
#include "mixer/MixerState.h"
#include "platform/MemorySecretStore.h"
#include "record/FfmpegRTMPTransport.h"
#include "record/RTMPStreamManager.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>
#include <thread>

namespace kalmo::test {
namespace {

using State = StreamStatus::State;
const QString key = QStringLiteral("tEst-k3y_5ecret");

class RTMPStreamTest : public ::testing::Test {
protected:
    RTMPStreamTest() {
        std::signal(SIGPIPE, SIG_IGN);
        mixer = std::make_unique<MixerState>(std::make_shared<FakeAudioRouter>(), std::make_shared<FakeCompositor>(),
                                             scheduler, settings);
        mixer->setFrameRate(FrameRate::p30);
        manager = std::make_unique<RTMPStreamManager>(scheduler, settings, &keys, RTMPTransportFactory{},
                                                      std::make_unique<SchedulerTicker>(scheduler));
        manager->setMixer(mixer.get());
        input = std::make_shared<RecordInput>("Cam", InputKind::ndi);
        input->show(solidFrame(320, 180, 200, 40, 100));
        mixer->addInput(std::make_shared<AnyInputSource>(input));
        mixer->setProgramInputID(input->id());
    }
    ~RTMPStreamTest() override {
        manager->finishForTermination();
        manager->waitUntilClosed(RTMPStreamManager::quitWaitSeconds);
        manager.reset();
    }

    // Runs the show in real time: the clock, the sound of the input, the writer's notes.
    void pump(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) step();
    }
    bool pumpUntil(const std::function<bool()>& done, double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            step();
        }
        return done();
    }
    void step() {
        constexpr double dt = 0.01;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        input->queues.append(sine(48000, 2, 480));
        // A moving picture, so the stream carries its full bit rate.
        ++frameNumber;
        input->show(noise.empty() ? busyFrame(320, 180, frameNumber) : noise[frameNumber % noise.size()]);
        const auto turn = std::chrono::steady_clock::now();
        scheduler.advance(dt);
        scheduler.runPending();
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - turn).count();
        longestTurn = std::max(longestTurn, took);
        ++steps;
    }
    bool goLive(const QString& url, const QString& preset = "720-3000") {
        manager->start(url, key, StreamSettings::preset(preset));
        EXPECT_EQ(manager->status().state, State::connecting);
        return pumpUntil([&] { return manager->status().state != State::connecting; }, 20) &&
               manager->status().state == State::live;
    }
    // ffprobe's JSON about the published stream, read while the show keeps running;
    // null when it did not finish within `seconds`.
    nlohmann::json probeWhileRunning(const QStringList& args, int seconds) {
        QProcess p;
        p.start("ffprobe", args);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (p.state() != QProcess::NotRunning && std::chrono::steady_clock::now() < end) {
            p.waitForFinished(5);
            step();
        }
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
            return nullptr;
        }
        return nlohmann::json::parse(p.readAllStandardOutput().toStdString(), nullptr, false);
    }
    nlohmann::json probeStream(const RTMPServer& server) {
        return probeWhileRunning(
            {"-v", "error", "-of", "json", "-show_streams", "-analyzeduration", "3000000", server.url() + "/" + key}, 20);
    }

    ManualScheduler scheduler;
    MemorySettings settings;
    MemorySecretStore keys;
    // A keyring that asks its owner for its password first; outlives the manager.
    std::unique_ptr<SlowKeyring> slowKeyring;
    std::unique_ptr<MixerState> mixer;
    std::unique_ptr<RTMPStreamManager> manager;
    std::shared_ptr<RecordInput> input;
    int frameNumber = 0;
    // The show's steps so far, and the longest time the main thread took for one.
    int steps = 0;
    double longestTurn = 0;
    // When set, the input shows these pictures in turn instead.
    std::vector<FramePtr> noise;
};

#define NEED_SERVER(server)                                                                \
    RTMPServer server;                                                                     \
    if (!server.ok()) GTEST_SKIP() << "nginx with its RTMP module could not start here"

TEST_F(RTMPStreamTest, GoesLiveAndTheServerCarriesH264AndAACAtThePresetThenStopReturnsToIdle) {
    NEED_SERVER(server);
    AllLogs logs;
    ASSERT_TRUE(goLive(server.url(), "1080-4500")) << manager->status().errorMessage.toStdString();
    // The time on air moves on (the clock here is the test's, advanced as it runs).
    EXPECT_TRUE(pumpUntil([&] { return manager->elapsed() >= 0.5; }, 10));
    const auto probed = probeStream(server);
    ASSERT_FALSE(probed.is_null());
    const auto video = streamOf(probed, "video");
    const auto audio = streamOf(probed, "audio");
    ASSERT_FALSE(video.is_null());
    ASSERT_FALSE(audio.is_null());
    EXPECT_EQ(str(video, "codec_name"), "h264");
    EXPECT_EQ(video["width"], 1920);
    EXPECT_EQ(video["height"], 1080);
    EXPECT_EQ(str(video, "r_frame_rate"), "30/1");
    // The level fits the picture: 1080p at 30 needs 4.0 or more, never 3.1.
    EXPECT_GE(video["level"].get<int>(), 40);
    EXPECT_EQ(str(audio, "codec_name"), "aac");
    EXPECT_EQ(str(audio, "sample_rate"), "48000");
    EXPECT_EQ(audio["channels"], 2);
    EXPECT_EQ(manager->status().state, State::live);

    manager->stop();
    EXPECT_EQ(manager->status().state, State::idle);
    EXPECT_EQ(manager->elapsed(), 0);
    EXPECT_TRUE(pumpUntil([&] { return manager->closingCount() == 0; }, 5));
    EXPECT_FALSE(logs.contains(key));
}

// A picture that changes everywhere in every frame (pixel noise) on air: the encoder's
// buffer keeps every frame within what an ingest takes in one message (1 MB here, as
// many servers have it), so the server never drops the stream for a frame too large.
TEST_F(RTMPStreamTest, APictureOfPixelNoiseStaysOnAir) {
    NEED_SERVER(server);
    // A black slate first, leaving the encoder bits to spare; then the cut to the noise.
    noise = {solidFrame(1920, 1080, 0, 0, 0)};
    ASSERT_TRUE(goLive(server.url(), "1080-6000")) << manager->status().errorMessage.toStdString();
    pump(3);
    noise.clear();
    std::mt19937 random(7);
    for (int i = 0; i < 4; ++i) {
        FramePtr f = Frame::create(PixelFormat::BGRA, 1920, 1080);
        for (int y = 0; y < f->height(); ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(f->data() + y * f->stride());
            for (int x = 0; x < f->width(); ++x) row[x] = random() | 0xff000000u;
        }
        noise.push_back(f);
    }
    pumpUntil([&] { return manager->status().state != State::live; }, 4);
    EXPECT_EQ(manager->status().state, State::live) << manager->status().errorMessage.toStdString();
}

TEST_F(RTMPStreamTest, AWrongApplicationOrNoServerGivesAReadableErrorWithoutTheKey) {
    NEED_SERVER(server);
    AllLogs logs;
    manager->start(server.url("nosuchapp"), key, StreamSettings::preset("720-3000"));
    ASSERT_TRUE(pumpUntil([&] { return manager->status().state == State::error; }, 20));
    const QString wrongApp = manager->status().errorMessage;
    EXPECT_TRUE(wrongApp.contains("application name")) << wrongApp.toStdString();
    EXPECT_FALSE(wrongApp.contains(key));
    manager->stop();

    server.stop();
    manager->start(server.url(), key, StreamSettings::preset("720-3000"));
    ASSERT_TRUE(pumpUntil([&] { return manager->status().state == State::error; }, 20));
    const QString refused = manager->status().errorMessage;
    EXPECT_TRUE(refused.contains("refused")) << refused.toStdString();
    EXPECT_FALSE(refused.contains(key));
    manager->stop();
    EXPECT_EQ(manager->status().state, State::idle);
    EXPECT_FALSE(logs.contains(key));
}

// A stream started from the saved settings (OSC) while the keyring asks its owner for
// its password for 5 s: the show runs on meanwhile, in steps as short as ever, and the
// stream goes live on the server once the key arrives.
TEST_F(RTMPStreamTest, AStartThatWaitsForTheKeyringGoesLiveOnceTheKeyArrives) {
    NEED_SERVER(server);
    slowKeyring = std::make_unique<SlowKeyring>(scheduler, 5.0);
    slowKeyring->kept.replace(StreamSettings::keyService, StreamSettings::keyAccount, key.toUtf8());
    manager = std::make_unique<RTMPStreamManager>(scheduler, settings, slowKeyring.get(), RTMPTransportFactory{},
                                                  std::make_unique<SchedulerTicker>(scheduler));
    manager->setMixer(mixer.get());
    settings.setValue("kalmo.rtmp.url", server.url());
    settings.setValue("kalmo.rtmp.settingsID", "720-3000");
    AllLogs logs;

    const double begun = scheduler.now();
    longestTurn = 0;
    manager->startWithSavedSettings();
    EXPECT_TRUE(manager->status().waitsForKeyring);
    ASSERT_TRUE(pumpUntil([&] { return !manager->status().waitsForKeyring; }, 30));
    EXPECT_GE(scheduler.now() - begun, 5.0 - 1e-9);
    EXPECT_GE(steps, 500) << "the show stood still while the keyring asked";
    const double waitingTurn = longestTurn;
    ASSERT_TRUE(pumpUntil([&] { return manager->status().state != State::connecting; }, 20));
    EXPECT_EQ(manager->status().state, State::live) << manager->status().errorMessage.toStdString();
    RecordProperty("longestTurnWhileWaitingMs", static_cast<int>(waitingTurn * 1000));
    RecordProperty("longestTurnUntilLiveMs", static_cast<int>(longestTurn * 1000));
    std::printf("longest main-thread turn: %.1f ms while waiting for the keyring, %.1f ms until live\n",
                waitingTurn * 1000, longestTurn * 1000);
    const auto probed = probeStream(server);
    ASSERT_FALSE(probed.is_null());
    EXPECT_FALSE(streamOf(probed, "video").is_null());
    manager->stop();
    EXPECT_FALSE(logs.contains(key));
}

// Another publisher on the stream's key, as the server's old session is for up to a
// minute after a link failure: the server refuses the new start. The control shows that
// start's reason and none of the frames the stream before it lost, which stayed on show
// after its Stop until then.
TEST_F(RTMPStreamTest, AStartTheServerRefusesShowsItsReasonAndNoLossesOfTheStreamBefore) {
    NEED_SERVER(server);
    ASSERT_TRUE(goLive(server.url())) << manager->status().errorMessage.toStdString();
    pump(0.3);
    // The main thread held up for half a second: the ticks in it find a picture still
    // being made.
    scheduler.advance(0.5);
    pump(0.3);
    const std::int64_t lost = manager->frameLosses().total();
    ASSERT_GT(lost, 0);
    manager->stop();
    EXPECT_EQ(manager->frameLosses().total(), lost) << "kept after Stop";
    ASSERT_TRUE(pumpUntil([&] { return manager->closingCount() == 0; }, 5));

    // The other publisher: a show of its own on the same key.
    MixerState otherShow(std::make_shared<FakeAudioRouter>(), std::make_shared<FakeCompositor>(), scheduler, settings);
    otherShow.setFrameRate(FrameRate::p30);
    auto otherInput = std::make_shared<RecordInput>("Other", InputKind::ndi);
    otherInput->show(solidFrame(320, 180, 10, 200, 10));
    otherShow.addInput(std::make_shared<AnyInputSource>(otherInput));
    otherShow.setProgramInputID(otherInput->id());
    RTMPStreamManager other(scheduler, settings, &keys, RTMPTransportFactory{}, std::make_unique<SchedulerTicker>(scheduler));
    other.setMixer(&otherShow);
    other.start(server.url(), key, StreamSettings::preset("720-3000"));
    ASSERT_TRUE(pumpUntil([&] {
        otherInput->queues.append(sine(48000, 2, 480));
        return other.status().state != State::connecting;
    }, 20));
    ASSERT_EQ(other.status().state, State::live) << other.status().errorMessage.toStdString();

    manager->start(server.url(), key, StreamSettings::preset("720-3000"));
    EXPECT_EQ(manager->frameLosses(), FrameLosses{}) << "a new start counts from nothing";
    ASSERT_TRUE(pumpUntil([&] {
        otherInput->queues.append(sine(48000, 2, 480));
        return manager->status().state != State::connecting;
    }, 20));
    EXPECT_EQ(manager->status().state, State::error);
    const QString refused = manager->status().errorMessage;
    std::printf("the stream before lost %lld frames; the refused start says \"%s\" and shows %lld lost\n",
                static_cast<long long>(lost), refused.toUtf8().constData(),
                static_cast<long long>(manager->frameLosses().total()));
    EXPECT_TRUE(refused.contains("Already publishing", Qt::CaseInsensitive)) << refused.toStdString();
    EXPECT_FALSE(refused.contains(key));
    EXPECT_EQ(manager->frameLosses(), FrameLosses{});
    EXPECT_FALSE(manager->isLosingFrames());
    manager->stop();
    other.stop();
    EXPECT_TRUE(other.waitUntilClosed(RTMPStreamManager::quitWaitSeconds));
}

// A server name that does not resolve says so, within the connect limit, even where
// the name service does not answer at all. No server is needed.
TEST_F(RTMPStreamTest, AHostThatCannotBeFoundIsSaidToBe) {
    AllLogs logs;
    const auto begun = std::chrono::steady_clock::now();
    manager->start("rtmp://kalmo-test.invalid/live2", key, StreamSettings::preset("720-3000"));
    ASSERT_TRUE(pumpUntil([&] { return manager->status().state == State::error; },
                          FfmpegRTMPTransport::connectTimeout + 10));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count(),
              FfmpegRTMPTransport::connectTimeout + 5);
    const QString message = manager->status().errorMessage;
    EXPECT_TRUE(message.startsWith("Couldn't find the server kalmo-test.invalid")) << message.toStdString();
    EXPECT_FALSE(message.contains(key));
    manager->stop();
    EXPECT_FALSE(logs.contains(key));
}

// After the show's rate changes while live (60 to 30 frames a second), key frames keep
// to at most 2 seconds apart in the stream the server hands out.
TEST_F(RTMPStreamTest, KeyFramesFollowTheRateInUseAfterAChange) {
    NEED_SERVER(server);
    mixer->setFrameRate(FrameRate::p60);
    ASSERT_TRUE(goLive(server.url()));
    pump(0.5);
    mixer->setFrameRate(FrameRate::p30);
    pump(0.3);
    // Reading seven seconds back takes about twenty on a busy machine, twice that under
    // ThreadSanitizer; the limit only ends a read that hangs.
    const auto j = probeWhileRunning({"-v", "error", "-of", "json", "-select_streams", "v:0", "-show_entries",
                                      "packet=pts_time,flags", "-read_intervals", "%+7", server.url() + "/" + key},
                                     90);
    ASSERT_FALSE(j.is_null());
    ASSERT_TRUE(j.contains("packets"));
    std::vector<double> keys;
    for (const auto& packet : j["packets"])
        if (str(packet, "flags").find('K') != std::string::npos) keys.push_back(std::stod(str(packet, "pts_time")));
    ASSERT_GE(keys.size(), 3u) << "seven seconds hold at least three key frames";
    for (std::size_t i = 1; i < keys.size(); ++i) EXPECT_LE(keys[i] - keys[i - 1], 2.05) << "at " << keys[i];
    manager->stop();
}

TEST_F(RTMPStreamTest, AServerThatGoesAwayMidStreamGivesError) {
    NEED_SERVER(server);
    ASSERT_TRUE(goLive(server.url()));
    pump(0.5);
    // The worker holds the connection; it goes with its master (the server's process
    // group is the master's).
    ::kill(-static_cast<pid_t>(server.pid()), SIGKILL);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(pumpUntil([&] { return manager->status().state == State::error; }, 10));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 8.0);
    EXPECT_FALSE(manager->status().errorMessage.isEmpty());
    EXPECT_EQ(manager->elapsed(), 0);
    manager->stop();
    EXPECT_EQ(manager->status().state, State::idle);
}

TEST_F(RTMPStreamTest, AServerThatStopsAnsweringEndsInErrorWithinSeconds) {
    NEED_SERVER(server);
    ASSERT_TRUE(goLive(server.url()));
    pump(0.3);
    const pid_t pid = static_cast<pid_t>(server.pid());
    // Frozen, its socket stays open but takes nothing: the sends back up, then time out.
    ::kill(-pid, SIGSTOP);
    const auto start = std::chrono::steady_clock::now();
    const bool failed = pumpUntil([&] { return manager->status().state == State::error; }, 20);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::kill(-pid, SIGCONT);
    ASSERT_TRUE(failed);
    // 5 s without progress once the socket buffers are full; a loaded machine fills them
    // more slowly.
    EXPECT_LT(took, 15.0);
    std::printf("a frozen server was noticed after %.1f s\n", took);
    EXPECT_TRUE(manager->status().errorMessage.contains("stopped answering")) << manager->status().errorMessage.toStdString();
    // Stop does not wait for the network.
    const auto stopStart = std::chrono::steady_clock::now();
    manager->stop();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - stopStart).count(), 0.5);
    EXPECT_EQ(manager->status().state, State::idle);
}

} // namespace
} // namespace kalmo::test
