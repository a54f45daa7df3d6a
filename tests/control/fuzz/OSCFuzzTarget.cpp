// Feeds arbitrary bytes to the OSC reader and to the receiver of a small show: the
// command table, and the peer path with the countdown timer and a music list behind
// it (admission, the greeting budget, eviction, query answers, state, preset and track
// feedback). Built as a libFuzzer target with clang (make fuzz-osc), and as a corpus
// replay that runs with the tests.
//
// The whole input is one datagram for the command table. Read again as records of
// [operation][argument][length][bytes...], it is a session: datagrams from up to 256
// senders, virtual time passing, the timer and the track list changing.
#include "audio/AudioEngine.h"
#include "audio/NullAudioBackend.h"
#include "audiorouting/AudioRoutingManager.h"
#include "control/OSCReceiver.h"
#include "control/RemoteCountdownTimerAdapter.h"
#include "control/RemoteMusicPlayer.h"
#include "core/ManualScheduler.h"
#include "core/MemorySettings.h"
#include "mixer/MixerState.h"
#include "overlays/CountdownTimerManager.h"

#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <algorithm>

namespace {

class StillInput final : public kalmo::InputSource {
public:
    StillInput() : InputSource(QUuid::createUuid(), QStringLiteral("In"), true) {}
    kalmo::InputKind kind() const override { return kalmo::InputKind::stillImage; }
    bool hasAudio() const override { return false; }
};

// A music list that notifies its observers, as the player does.
class Music final : public kalmo::RemoteMusicPlayer {
public:
    std::vector<Track> tracks() const override { return list; }
    bool isPlaying() const override { return playing; }
    void start() override { setPlaying(true); }
    void fadeOutAndStop(double) override { setPlaying(false); }
    void playTrack(const QUuid&) override { setPlaying(true); }
    kalmo::RemoteSubscription observeTracks(std::function<void()> fn) override { return add(trackObservers, fn); }
    kalmo::RemoteSubscription observeIsPlaying(std::function<void()> fn) override {
        return add(playingObservers, fn);
    }
    void setTracks(std::vector<Track> tracks) {
        list = std::move(tracks);
        notify(trackObservers);
    }

private:
    using Observers = std::vector<std::weak_ptr<std::function<void()>>>;
    static kalmo::RemoteSubscription add(Observers& observers, std::function<void()> fn) {
        auto token = std::make_shared<std::function<void()>>(std::move(fn));
        observers.push_back(token);
        return token;
    }
    static void notify(const Observers& observers) {
        for (const auto& weak : observers)
            if (auto fn = weak.lock()) (*fn)();
    }
    void setPlaying(bool on) {
        playing = on;
        notify(playingObservers);
    }
    std::vector<Track> list;
    bool playing = false;
    Observers trackObservers, playingObservers;
};

struct Show {
    kalmo::ManualScheduler scheduler;
    kalmo::MemorySettings settings;
    kalmo::AudioEngine engine{std::make_unique<kalmo::NullAudioBackend>()};
    kalmo::MixerState mixer{std::make_shared<kalmo::AudioRoutingManager>(engine, scheduler), nullptr, scheduler, settings};
    std::shared_ptr<kalmo::CountdownTimerManager> timer = std::make_shared<kalmo::CountdownTimerManager>(scheduler);
    std::shared_ptr<kalmo::RemoteCountdownTimerAdapter> remoteTimer =
        std::make_shared<kalmo::RemoteCountdownTimerAdapter>(timer);
    std::shared_ptr<Music> music = std::make_shared<Music>();
    // Every sender's port. Bound on 127.0.0.1 only: feedback to the first sender lands
    // here, feedback to the other loopback addresses is refused by the system, and
    // nothing leaves the machine.
    QUdpSocket peerPort;
    kalmo::OSCReceiver receiver{scheduler};
    Show() {
        for (int i = 0; i < 4; ++i) mixer.addInput(std::make_shared<kalmo::AnyInputSource>(std::make_shared<StillInput>()));
        mixer.addScene(QStringLiteral("S"));
        timer->setMixer(&mixer);
        music->setTracks({{QUuid::createUuid(), QStringLiteral("Intro")}});
        receiver.configure(&mixer, remoteTimer, {}, {}, music, {}, {});
        peerPort.bind(QHostAddress::LocalHost, 0);
        receiver.setPort(0);
        receiver.start();
    }
    kalmo::OSCReceiver::Peer sender(std::uint8_t n) const {
        return {QHostAddress(quint32(0x7f000001u + n)), peerPort.localPort()};
    }
    void drain() {
        while (peerPort.hasPendingDatagrams()) (void)peerPort.receiveDatagram();
    }
};

void playSession(Show& show, const std::uint8_t* data, std::size_t size) {
    std::size_t i = 0;
    while (i + 3 <= size) {
        const std::uint8_t op = data[i];
        const std::uint8_t arg = data[i + 1];
        const std::size_t length = std::min<std::size_t>(data[i + 2], size - (i + 3));
        const QByteArray bytes(reinterpret_cast<const char*>(data + i + 3), static_cast<qsizetype>(length));
        i += 3 + length;
        switch (op % 6) {
        case 0:
        case 1:
            show.receiver.receive(show.sender(arg), bytes);
            break;
        case 2:
            show.scheduler.advance(arg / 100.0);
            break;
        case 3:
            show.timer->setPresetMinutes(arg % 9, static_cast<int>(bytes.size()) * 37 - 100);
            break;
        case 4:
            if (arg % 2) show.timer->start(); else show.timer->stop();
            break;
        case 5: {
            std::vector<kalmo::RemoteMusicPlayer::Track> tracks;
            for (int t = 0; t < arg % 5; ++t)
                tracks.push_back({QUuid::createUuid(), QString::fromUtf8(bytes)});
            show.music->setTracks(std::move(tracks));
            break;
        }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int argc = 1;
    static char name[] = "osc_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    static Show* show = new Show;
    (void)app;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)kalmo::OSCReceiver::parse(bytes);
    show->receiver.handle(bytes);
    playSession(*show, data, size);
    show->scheduler.advance(0.1);
    show->drain();
    return 0;
}
