// MIDI throughput and delay against a real mixer: packet lists parsed, dispatched and
// answered with LED feedback per second, and the delay from a message reaching the
// port's receive thread to the mixer's change on the main thread.
#include "audio/AudioEngine.h"
#include "audio/NullAudioBackend.h"
#include "audiorouting/AudioRoutingManager.h"
#include "core/ManualScheduler.h"
#include "core/MemorySettings.h"
#include "core/QtScheduler.h"
#include "midi/MIDIPort.h"
#include "midi/MIDIReceiver.h"
#include "midi/QuietMIDIPort.h"
#include "mixer/MixerState.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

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
    static char name[] = "bench_midi";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* a = new QCoreApplication(argc, argv);
    return *a;
}

void discardMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

// The profile's Preview buttons of positions 1 and 3-8 (position 2's is a note-off).
const std::uint8_t previewNotes[] = {80, 82, 83, 84, 85, 86, 87};

template <typename Scheduler>
struct Show {
    Scheduler& scheduler;
    MemorySettings settings;
    AudioEngine engine{std::make_unique<NullAudioBackend>()};
    MixerState mixer;
    test::QuietMIDIPort* port = new test::QuietMIDIPort;
    MIDIReceiver receiver;
    explicit Show(Scheduler& s)
        : scheduler(s), mixer(std::make_shared<AudioRoutingManager>(engine, scheduler), nullptr, s, settings),
          receiver(s, std::unique_ptr<MIDIPort>(port)) {
        for (int i = 0; i < 8; ++i) mixer.addInput(std::make_shared<AnyInputSource>(std::make_shared<StillInput>()));
        receiver.configure(&mixer, {}, {}, {}, {});
        receiver.start();
        receiver.applyHardwareProfile();
    }
};

} // namespace

// Each message selects another Preview input, so every one runs the whole road:
// parse, hop, echo check, table search, the mixer's change, and three LED sends for
// the light going off and three for the one going on. Arg 0: log lines off (the
// category disabled); arg 1: every log line formatted and handed to a handler that
// drops it.
static void BM_ParseDispatchAndLight(benchmark::State& state) {
    app();
    const bool logging = state.range(0) != 0;
    QLoggingCategory::setFilterRules(logging ? QString() : QStringLiteral("kalmo.MIDIReceiver.info=false"));
    QtMessageHandler previous = qInstallMessageHandler(discardMessages);
    ManualScheduler scheduler;
    Show<ManualScheduler> show(scheduler);
    std::size_t k = 0;
    for (auto _ : state) {
        show.port->handler({{0x90, previewNotes[k++ % std::size(previewNotes)], 100}});
        scheduler.advance(0.11);  // the drain and the three rounds of LED sends
    }
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    state.counters["messages/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["led_sends"] = double(show.port->sent);
}
BENCHMARK(BM_ParseDispatchAndLight)->Arg(0)->Arg(1);

// A burst of packet lists, each of 16 running-status note-ons, parsed and dispatched
// without LED feedback (no bindings with lights): the parser and the table search.
static void BM_ParseAndDispatchBurst(benchmark::State& state) {
    app();
    QLoggingCategory::setFilterRules(QStringLiteral("kalmo.MIDIReceiver.info=false"));
    ManualScheduler scheduler;
    Show<ManualScheduler> show(scheduler);
    show.receiver.clearHardwareProfile();
    MIDIIndexedBindings pips;
    for (int n = 1; n <= 5; ++n) pips[n] = {MIDITrigger::Kind::noteOn, 2, 40 + n};
    show.receiver.setPipToggleBindings(pips);
    MIDIPacket packet{0x92};
    for (int i = 0; i < 16; ++i) packet.insert(packet.end(), {std::uint8_t(41 + i % 5), 100});
    const MIDIPacketList list{packet};
    for (auto _ : state) {
        show.port->handler(list);
        scheduler.runPending();
    }
    QLoggingCategory::setFilterRules(QString());
    state.counters["messages/s"] = benchmark::Counter(16.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseAndDispatchBurst);

// Messages handed over on a receive thread once a millisecond while the main thread runs
// its event loop; the delay runs from the hand-over to the mixer's Preview change.
static void BM_MessageToMixerDelay(benchmark::State& state) {
    app();
    QLoggingCategory::setFilterRules(QStringLiteral("kalmo.MIDIReceiver.info=false"));
    QObject context;
    QtScheduler scheduler(&context);
    Show<QtScheduler> show(scheduler);
    const int messages = 3000;
    std::mutex mutex;
    std::deque<std::chrono::steady_clock::time_point> handedOver;
    std::vector<double> delays;
    delays.reserve(messages);
    QObject::connect(&show.mixer, &MixerState::previewInputIDChanged, &context, [&] {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex);
        if (handedOver.empty()) return;
        delays.push_back(std::chrono::duration<double, std::micro>(now - handedOver.front()).count());
        handedOver.pop_front();
    });
    for (auto _ : state) {
        delays.clear();
        std::atomic<bool> done{false};
        std::thread port([&] {
            auto next = std::chrono::steady_clock::now();
            for (int i = 0; i < messages; ++i) {
                next += std::chrono::milliseconds(1);
                std::this_thread::sleep_until(next);
                {
                    std::lock_guard lock(mutex);
                    handedOver.push_back(std::chrono::steady_clock::now());
                }
                // Alternate between two positions so that every message changes Preview.
                show.port->handler({{0x90, std::uint8_t(i % 2 ? 83 : 84), 100}});
            }
            done = true;
        });
        // The main thread waits in its event loop, as the application's does.
        QEventLoop loop;
        QElapsedTimer limit;
        limit.start();
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            std::lock_guard lock(mutex);
            if ((done && delays.size() >= std::size_t(messages)) || limit.elapsed() > 20000) loop.quit();
        });
        check.start(50);
        loop.exec();
        port.join();
    }
    QLoggingCategory::setFilterRules(QString());
    std::sort(delays.begin(), delays.end());
    auto at = [&](double q) { return delays.empty() ? 0.0 : delays[std::size_t(q * double(delays.size() - 1))]; };
    state.counters["changes"] = double(delays.size());
    state.counters["p50_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = delays.empty() ? 0.0 : delays.back();
}
BENCHMARK(BM_MessageToMixerDelay)->Iterations(1)->Unit(benchmark::kMillisecond);

// The control for the figure above: the same hand-over of an empty task from a thread
// to the main thread's event loop, once a millisecond, with nothing of MIDI in it. On
// a loaded machine its tail is the operating system's wake-up of the main thread.
static void BM_MainThreadHopDelay(benchmark::State& state) {
    app();
    QObject context;
    QtScheduler scheduler(&context);
    const int hops = 3000;
    std::vector<double> delays;
    delays.reserve(hops);
    for (auto _ : state) {
        delays.clear();
        std::atomic<bool> done{false};
        std::thread sender([&] {
            auto next = std::chrono::steady_clock::now();
            for (int i = 0; i < hops; ++i) {
                next += std::chrono::milliseconds(1);
                std::this_thread::sleep_until(next);
                const auto sent = std::chrono::steady_clock::now();
                scheduler.post([&delays, sent] {
                    delays.push_back(
                        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - sent).count());
                });
            }
            done = true;
        });
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (done && delays.size() >= std::size_t(hops)) loop.quit();
        });
        check.start(50);
        loop.exec();
        sender.join();
    }
    std::sort(delays.begin(), delays.end());
    auto at = [&](double q) { return delays.empty() ? 0.0 : delays[std::size_t(q * double(delays.size() - 1))]; };
    state.counters["p50_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = delays.empty() ? 0.0 : delays.back();
}
BENCHMARK(BM_MainThreadHopDelay)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
