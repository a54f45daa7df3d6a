// OSC throughput: datagrams through handle() alone, and a burst of 10,000 datagrams on
// loopback with 10 peers receiving the state feedback, with the longest main-thread stall.
#include "control/OSCReceiver.h"
#include "core/ManualScheduler.h"
#include "core/MemorySettings.h"
#include "core/QtScheduler.h"
#include "mixer/MixerState.h"
#include "audio/AudioEngine.h"
#include "audio/NullAudioBackend.h"
#include "audiorouting/AudioRoutingManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>
#include <benchmark/benchmark.h>

using namespace kalmo;

namespace {
class StillInput final : public InputSource {
public:
    StillInput() : InputSource(QUuid::createUuid(), QStringLiteral("In"), true) {}
    InputKind kind() const override { return InputKind::stillImage; }
    bool hasAudio() const override { return false; }
};

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "bench_osc";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* a = new QCoreApplication(argc, argv);
    return *a;
}

QByteArray previewMessage(int n) {
    QByteArray m;
    OSCReceiver::appendPaddedString(QStringLiteral("/kalmo/preview/%1").arg(n), m);
    return m;
}
} // namespace

static void BM_HandleDatagram(benchmark::State& state) {
    app();
    ManualScheduler scheduler;
    MemorySettings settings;
    AudioEngine silentEngine(std::make_unique<NullAudioBackend>());
    MixerState mixer(std::make_shared<AudioRoutingManager>(silentEngine, scheduler), nullptr, scheduler, settings);
    for (int i = 0; i < 8; ++i) mixer.addInput(std::make_shared<AnyInputSource>(std::make_shared<StillInput>()));
    OSCReceiver receiver(scheduler);
    receiver.configure(&mixer, {}, {}, {}, {}, {}, {});
    std::vector<QByteArray> messages;
    for (int i = 1; i <= 8; ++i) messages.push_back(previewMessage(i));
    std::size_t k = 0;
    for (auto _ : state) {
        receiver.handle(messages[k++ % messages.size()]);
        scheduler.runPending();
    }
    state.counters["datagrams/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HandleDatagram);

static void BM_LoopbackBurst10kWith10Peers(benchmark::State& state) {
    app();
    QObject context;
    QtScheduler scheduler(&context);
    MemorySettings settings;
    AudioEngine silentEngine(std::make_unique<NullAudioBackend>());
    MixerState mixer(std::make_shared<AudioRoutingManager>(silentEngine, scheduler), nullptr, scheduler, settings);
    for (int i = 0; i < 8; ++i) mixer.addInput(std::make_shared<AnyInputSource>(std::make_shared<StillInput>()));
    OSCReceiver receiver(scheduler);
    receiver.configure(&mixer, {}, {}, {}, {}, {}, {});
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    receiver.setPort(probe.localPort());
    probe.close();
    receiver.start();

    std::vector<std::unique_ptr<QUdpSocket>> peers;
    for (int i = 0; i < 10; ++i) {
        peers.push_back(std::make_unique<QUdpSocket>());
        peers.back()->bind(QHostAddress::LocalHost, 0);
        peers.back()->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 8 << 20);
        peers.back()->writeDatagram(previewMessage(1), QHostAddress::LocalHost, receiver.port());
    }
    QElapsedTimer wait;
    wait.start();
    while (receiver.peers().size() < 10 && wait.elapsed() < 5000) QCoreApplication::processEvents();

    int handled = 0;
    QObject::connect(&receiver, &OSCReceiver::lastAddressChanged, [&] { ++handled; });
    double longestStallMs = 0;
    double seconds = 0;
    int delivered = 0;
    for (auto _ : state) {
        handled = 0;
        QUdpSocket sender;
        sender.bind(QHostAddress::LocalHost, 0);
        QElapsedTimer clock;
        clock.start();
        // Sent in slices of 500 while the receiver's event loop runs; then the loop runs
        // until every datagram is handled or nothing has arrived for a second.
        int sent = 0;
        qint64 lastTurn = clock.nsecsElapsed();
        qint64 lastProgress = lastTurn;
        int lastHandled = 0;
        while (handled < 10000) {
            for (int i = 0; i < 500 && sent < 10000; ++i, ++sent)
                sender.writeDatagram(previewMessage(1 + sent % 8), QHostAddress::LocalHost, receiver.port());
            QCoreApplication::processEvents();
            const qint64 now = clock.nsecsElapsed();
            longestStallMs = std::max(longestStallMs, (now - lastTurn) / 1e6);
            lastTurn = now;
            if (handled != lastHandled) {
                lastHandled = handled;
                lastProgress = now;
            } else if (sent >= 10000 && now - lastProgress > 1000000000) {
                break;
            }
        }
        seconds = clock.nsecsElapsed() / 1e9;
        delivered = handled;
        for (auto& p : peers)
            while (p->hasPendingDatagrams()) p->receiveDatagram();
    }
    state.counters["handled"] = delivered;
    state.counters["seconds_to_last"] = seconds;
    state.counters["longest_turn_ms"] = longestStallMs;
}
BENCHMARK(BM_LoopbackBurst10kWith10Peers)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
