// OSC throughput: datagrams through handle() alone; a burst of 10,000 datagrams on
// loopback with 10 peers receiving the state feedback, with the longest main-thread
// stall; and a flood from 16 sockets sending as fast as they can, after which a query
// must still be answered.
#include "control/FloodSender.h"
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
#include <QFile>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>
#include <benchmark/benchmark.h>
#include <ctime>

using namespace kalmo;

namespace {
class StillInput final : public InputSource {
public:
    StillInput() : InputSource(QUuid::createUuid(), QStringLiteral("In"), true) {}
    InputKind kind() const override { return InputKind::stillImage; }
    bool hasAudio() const override { return false; }
};

// A show of eight stills with the OSC receiver on its mixer.
struct OSCRig {
    explicit OSCRig(Scheduler& scheduler)
        : mixer(std::make_shared<AudioRoutingManager>(engine, scheduler), nullptr, scheduler, settings),
          receiver(scheduler) {
        for (int i = 0; i < 8; ++i) mixer.addInput(std::make_shared<AnyInputSource>(std::make_shared<StillInput>()));
        receiver.configure(&mixer, {}, {}, {}, {}, {}, {});
    }
    // Listens on a loopback port no one else holds.
    void listenOnAFreePort() {
        QUdpSocket probe;
        probe.bind(QHostAddress::LocalHost, 0);
        receiver.setPort(probe.localPort());
        probe.close();
        receiver.start();
    }

    MemorySettings settings;
    AudioEngine engine{std::make_unique<NullAudioBackend>()};
    MixerState mixer;
    OSCReceiver receiver;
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
    OSCRig rig(scheduler);
    OSCReceiver& receiver = rig.receiver;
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
    OSCRig rig(scheduler);
    OSCReceiver& receiver = rig.receiver;
    rig.listenOnAFreePort();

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

namespace {

// What the system says of the UDP socket bound to `port`: datagrams it dropped because
// its receive queue was full, and bytes waiting in that queue.
struct SocketCounters {
    std::uint64_t drops = 0;
    std::uint64_t queuedBytes = 0;
};
SocketCounters socketCounters(quint16 port) {
    SocketCounters out;
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() < 13 || !f[1].contains(':')) continue;
            bool ok = false;
            if (f[1].split(':').last().toUInt(&ok, 16) != port || !ok) continue;
            out.queuedBytes += f[4].split(':').last().toULongLong(nullptr, 16);
            out.drops += f.last().toULongLong();
        }
    }
    return out;
}

// CPU time of the calling thread, in seconds.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

long long residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

// 16 sockets (8 of junk, 8 of valid queries) send as fast as they can for 5 s while the
// main thread turns as in the application. Then a controller that has not spoken before
// takes Preview 3 and asks for the state; the answer must come.
static void BM_Flood16SocketsThenQuery(benchmark::State& state) {
    app();
    QObject context;
    QtScheduler scheduler(&context);
    OSCRig rig(scheduler);
    OSCReceiver& receiver = rig.receiver;
    rig.listenOnAFreePort();
    const double floodSeconds = 5.0;

    for (auto _ : state) {
        const long long rssBefore = residentKiB();
        const SocketCounters before = socketCounters(receiver.port());
        std::vector<std::unique_ptr<test::FloodSender>> flood;
        for (unsigned i = 0; i < 8; ++i) {
            flood.push_back(std::make_unique<test::FloodSender>(receiver.port(), test::FloodSender::Kind::junk, i));
            flood.push_back(std::make_unique<test::FloodSender>(receiver.port(), test::FloodSender::Kind::queries, i));
        }
        QElapsedTimer clock;
        clock.start();
        const double cpuStart = threadCpuSeconds();
        double longestTurnMs = 0;
        double longestTurnCpuMs = 0;
        auto turn = [&] {
            const qint64 t0 = clock.nsecsElapsed();
            const double c0 = threadCpuSeconds();
            QCoreApplication::processEvents();
            longestTurnMs = std::max(longestTurnMs, (clock.nsecsElapsed() - t0) / 1e6);
            longestTurnCpuMs = std::max(longestTurnCpuMs, (threadCpuSeconds() - c0) * 1e3);
        };
        while (clock.nsecsElapsed() < qint64(floodSeconds * 1e9)) turn();
        std::uint64_t sent = 0;
        for (auto& f : flood) {
            f->stop();
            sent += f->sent();
        }
        const qint64 floodEnd = clock.nsecsElapsed();

        // The query right after: from a controller that is not a peer yet. A datagram
        // that meets a full receive queue is lost, so it asks again every 100 ms.
        QUdpSocket controller;
        controller.bind(QHostAddress::LocalHost, 0);
        bool answered = false;
        qint64 lastAsked = -qint64(1e9);
        int asked = 0;
        while (!answered && clock.nsecsElapsed() - floodEnd < qint64(10e9)) {
            if (clock.nsecsElapsed() - lastAsked >= qint64(100e6)) {
                controller.writeDatagram(test::FloodSender::bare("/kalmo/preview/3"), QHostAddress::LocalHost,
                                         receiver.port());
                controller.writeDatagram(test::FloodSender::bare("/kalmo/querystate"), QHostAddress::LocalHost,
                                         receiver.port());
                lastAsked = clock.nsecsElapsed();
                ++asked;
            }
            turn();
            while (controller.hasPendingDatagrams()) {
                const auto m = OSCReceiver::parse(controller.receiveDatagram().data());
                answered = answered || (m && m->address == "/kalmo/state/preview" && m->value == 3.0);
            }
        }
        const double answerMs = (clock.nsecsElapsed() - floodEnd) / 1e6;
        // Whatever is still queued is read before the counters are taken.
        while (socketCounters(receiver.port()).queuedBytes > 0 && clock.nsecsElapsed() - floodEnd < qint64(10e9))
            QCoreApplication::processEvents();
        const double busySeconds = clock.nsecsElapsed() / 1e9;
        const double cpuSeconds = threadCpuSeconds() - cpuStart;
        const SocketCounters after = socketCounters(receiver.port());
        const std::uint64_t dropped = after.drops - before.drops;
        int junkAnswered = 0;
        for (std::size_t i = 0; i < flood.size(); i += 2) junkAnswered += flood[i]->receivedAnything() ? 1 : 0;

        state.counters["sent_per_s"] = double(sent) / floodSeconds;
        const double handled = double(sent - std::min(sent, dropped));
        state.counters["handled_per_s"] = handled / busySeconds;
        // What one core of the main thread handles: the figure that does not depend on
        // how much of a core a busy machine leaves it.
        state.counters["handled_per_main_cpu_s"] = handled / cpuSeconds;
        state.counters["main_thread_cpu_share"] = cpuSeconds / busySeconds;
        state.counters["longest_turn_cpu_ms"] = longestTurnCpuMs;
        state.counters["dropped_by_system"] = double(dropped);
        state.counters["query_answer_ms"] = answered ? answerMs : -1.0;
        state.counters["query_asked_times"] = asked;
        state.counters["longest_turn_ms"] = longestTurnMs;
        state.counters["junk_senders_answered"] = junkAnswered;
        state.counters["peers"] = double(receiver.peers().size());
        state.counters["rss_growth_kib"] = double(residentKiB() - rssBefore);
    }
}
BENCHMARK(BM_Flood16SocketsThenQuery)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
