// OSC throughput: datagrams through handle() alone; a burst of 10,000 datagrams on
// loopback with 10 peers receiving the state feedback, with the longest main-thread
// stall; and a flood from 16 sockets sending as fast as they can, after which a query
// must still be answered.
//
// And the assembled console with a show of 1,024 inputs, as `make run` starts it (on
// Qt's offscreen platform): the main thread's cost of one take and of one Preview
// change sent over OSC (and at 64 inputs, for comparison), and the longest wait for a
// query's answer while one peer sends 500 takes a second for 5 s.
#include "app/ConsoleAssembly.h"
#include "app/KalmoApp.h"
#include "control/FloodSender.h"
#include "control/OSCReceiver.h"
#include "core/Log.h"
#include "core/ManualScheduler.h"
#include "core/MemorySettings.h"
#include "core/QtScheduler.h"
#include "mixer/MixerState.h"
#include "audio/AudioEngine.h"
#include "audio/NullAudioBackend.h"
#include "audiorouting/AudioRoutingManager.h"
#include "sources/StillImageInput.h"
#include "ui/main/MainWindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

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

// The application main() made.
QCoreApplication& app() { return *QCoreApplication::instance(); }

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
        // Each on an address of its own: one address is greeted only a few at once.
        peers.push_back(std::make_unique<QUdpSocket>());
        peers.back()->bind(QHostAddress(quint32(0x7f000001u + i)), 0);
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

// ---- the console with a show of 1,024 inputs ---------------------------------------

namespace {

constexpr int showInputs = 1024;

quint16 freeLoopbackPort() {
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

// Runs the event loop as the application does, waiting for events when there are none.
void runEventLoopFor(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// The assembled console with a show of small stills in its strip (1,024 unless a case
// asks for fewer) and its OSC listener on a free port. Made once, at the first case
// that needs it; main() takes it down.
struct ConsoleRig {
    KalmoApp kalmo{*qApp};
    InputList stills;

    ConsoleRig() {
        assembleConsole(kalmo);
        kalmo.show();
        kalmo.mainWindow().resize(1600, 1000);
        runEventLoopFor(1.0);
        for (int i = 0; i < showInputs; ++i) {
            QImage picture(160, 90, QImage::Format_RGB32);
            picture.fill(QColor::fromHsv(i * 37 % 360, 160, 200));
            stills.push_back(std::make_shared<AnyInputSource>(
                std::make_shared<StillImageInput>(QStringLiteral("Still %1").arg(i + 1), picture)));
        }
        // Port 8000 may be another copy's.
        kalmo.oscReceiver().setPort(freeLoopbackPort());
        kalmo.oscReceiver().start();
    }
    ~ConsoleRig() {
        kalmo.mainWindow().close();
        runEventLoopFor(0.5);
    }
    // The show holds the first `count` stills.
    void useInputs(int count) {
        if (int(kalmo.mixer().inputs().size()) == count) return;
        kalmo.mixer().setInputs(InputList(stills.begin(), stills.begin() + count));
        runEventLoopFor(2.0);
    }
};
std::unique_ptr<ConsoleRig> consoleRig;

ConsoleRig& console() {
    if (!consoleRig) consoleRig = std::make_unique<ConsoleRig>();
    return *consoleRig;
}

QByteArray command(const QString& address) {
    QByteArray m;
    OSCReceiver::appendPaddedString(address, m);
    return m;
}

// The main thread's CPU time while its event loop runs for `seconds` of wall time
// after `work` (whose own time counts too).
double mainThreadCostOf(const std::function<void()>& work, double seconds) {
    const double c0 = threadCpuSeconds();
    work();
    runEventLoopFor(seconds);
    return threadCpuSeconds() - c0;
}

} // namespace

// One OSC command on a show of state.range(0) inputs, as the listener hands it over:
// the main thread's CPU time for the command and everything it sets off (views, tally,
// feedback) within the next 40 ms, less that of 40 ms in which nothing is asked (medians
// of 40); and of that, the command's own call. The "Time" column is the whole window's
// mean.
static void BM_Command(benchmark::State& state, const char* word) {
    ConsoleRig& rig = console();
    const int inputs = int(state.range(0));
    rig.useInputs(inputs);
    OSCReceiver& osc = rig.kalmo.oscReceiver();
    constexpr double window = 0.04;
    std::vector<double> idle, busy, inCall;
    double worst = 0;
    int n = 1;
    for (auto _ : state) {
        const double quiet = mainThreadCostOf([] {}, window);
        n = (n + 97) % inputs + 1;  // far from the last one, so each command changes something
        const QByteArray message = command(QStringLiteral("/kalmo/%1/%2").arg(QLatin1String(word)).arg(n));
        const double cost = mainThreadCostOf(
            [&] {
                const double c0 = threadCpuSeconds();
                osc.handle(message);
                inCall.push_back(threadCpuSeconds() - c0);
            },
            window);
        state.SetIterationTime(cost);
        idle.push_back(quiet);
        busy.push_back(cost);
        worst = std::max(worst, cost - quiet);
    }
    // Medians: a window now and then meets work that is neither's (a timer's burst).
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["command_ms"] = (median(busy) - median(idle)) * 1e3;
    // Of which the command itself, with everything that runs within it.
    state.counters["in_command_ms"] = median(inCall) * 1e3;
    state.counters["worst_command_ms"] = worst * 1e3;
    state.counters["idle_window_ms"] = median(idle) * 1e3;
    state.counters["inputs"] = double(rig.kalmo.mixer().inputs().size());
}
// 64 inputs first: what a command costs whatever the show's size.
BENCHMARK_CAPTURE(BM_Command, take, "play")
    ->Arg(64)->Arg(showInputs)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Command, preview, "preview")
    ->Arg(64)->Arg(showInputs)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

namespace {

// A peer on a plain socket and a thread of its own.
class LoopbackPeer {
public:
    LoopbackPeer() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        int size = 4 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    ~LoopbackPeer() { ::close(fd_); }
    void send(const QByteArray& d, quint16 port) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd_, d.constData(), std::size_t(d.size()), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    // The address of the next datagram that comes within `ms`; empty when none does.
    QString receive(int ms) const {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1) return {};
        char buffer[2048];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return {};
        const auto m = OSCReceiver::parse(QByteArray(buffer, int(n)));
        return m ? m->address : QStringLiteral("?");
    }

private:
    int fd_ = -1;
};

using SteadyClock = std::chrono::steady_clock;
double secondsSince(SteadyClock::time_point t) {
    return std::chrono::duration<double>(SteadyClock::now() - t).count();
}

} // namespace

// One peer sends 500 takes a second for 5 s to the 1,024-input show while another asks
// for the timer presets every 50 ms (their answer comes only when asked, so it cannot
// be mistaken for the state that every take sends) and waits for the answer, for up to
// 30 s. Reported: the longest wait, how long after the start the last take ran, and the
// main thread's longest turn (its CPU time).
static void BM_QueryWaitUnder500TakesPerSecond(benchmark::State& state) {
    ConsoleRig& rig = console();
    rig.useInputs(showInputs);
    OSCReceiver& osc = rig.kalmo.oscReceiver();
    const quint16 port = osc.port();
    constexpr double burstSeconds = 5.0;
    constexpr int takesPerSecond = 500;
    for (auto _ : state) {
        std::atomic<int> handled{0};
        const auto counting = QObject::connect(&osc, &OSCReceiver::lastAddressChanged, [&](const QString& a) {
            if (a.startsWith(QLatin1String("/kalmo/play/"))) ++handled;
        });
        std::atomic<bool> asking{true};
        std::atomic<bool> done{false};
        std::vector<double> waits;
        int unanswered = 0;
        const auto start = SteadyClock::now();
        std::thread burst([&] {
            LoopbackPeer peer;
            for (int i = 0; i < int(burstSeconds * takesPerSecond); ++i) {
                std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000 / takesPerSecond));
                peer.send(command(QStringLiteral("/kalmo/play/%1").arg((i * 97) % showInputs + 1)), port);
            }
        });
        std::thread query([&] {
            LoopbackPeer peer;
            while (asking) {
                const auto asked = SteadyClock::now();
                peer.send(command(QStringLiteral("/kalmo/querytimerpresets")), port);
                bool answered = false;
                while (!answered && secondsSince(asked) < 30.0) {
                    const QString a = peer.receive(10);
                    answered = a.startsWith(QLatin1String("/kalmo/timerpresetminutes/"));
                }
                if (answered)
                    waits.push_back(secondsSince(asked));
                else
                    ++unanswered;
                // Whatever else came with it is read before the next question.
                while (!peer.receive(0).isEmpty()) {}
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            done = true;
        });
        double longestTurn = 0;
        double lastTakeAt = 0;
        int lastHandled = 0;
        while (!done) {
            // As the application's loop turns: waiting while there is nothing to do (the
            // console's own timers wake it at least ten times a second).
            const double c0 = threadCpuSeconds();
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            longestTurn = std::max(longestTurn, threadCpuSeconds() - c0);
            if (handled != lastHandled) {
                lastHandled = handled;
                lastTakeAt = secondsSince(start);
            }
            // The questions go on until every take has run, and a second beyond.
            if (secondsSince(start) > burstSeconds + 1.0 &&
                (handled >= int(burstSeconds * takesPerSecond) || secondsSince(start) > lastTakeAt + 5.0) &&
                secondsSince(start) > lastTakeAt + 1.0)
                asking = false;
        }
        burst.join();
        query.join();
        QObject::disconnect(counting);
        std::sort(waits.begin(), waits.end());
        state.counters["longest_query_wait_ms"] = waits.empty() ? -1.0 : waits.back() * 1e3;
        state.counters["median_query_wait_ms"] = waits.empty() ? -1.0 : waits[waits.size() / 2] * 1e3;
        state.counters["queries_answered"] = double(waits.size());
        state.counters["queries_unanswered"] = unanswered;
        state.counters["takes_sent"] = burstSeconds * takesPerSecond;
        state.counters["takes_run"] = double(handled.load());
        state.counters["last_take_s_after_start"] = lastTakeAt;
        state.counters["longest_turn_cpu_ms"] = longestTurn * 1e3;
    }
}
BENCHMARK(BM_QueryWaitUnder500TakesPerSecond)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv) {
    // Log lines go where the application sends them.
    installLogHandler();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication::setOrganizationName(QStringLiteral("mervaloft"));
    QApplication::setApplicationName(QStringLiteral("KalmoBench"));
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    consoleRig.reset();
    return 0;
}
