// Program audio through the audio router: the cost of one 10 ms block of a 16-source
// Program mix (the network outputs' mix with fader gains, the gain register applied to
// every source as the recorder scales ISO audio, the cue tick every 20 ms and the level
// tick every 100 ms), and the latency of the headphone/cue bus from a buffer's arrival at
// the Program input to its write into the cue device's stream, in real time.
#include "audio/AudioEngine.h"
#include "audio/NullAudioBackend.h"
#include "audio/ScaledPCMBuffer.h"
#include "audiorouting/AudioRoutingManager.h"
#include "core/ManualScheduler.h"
#include "core/MemorySettings.h"
#include "core/QtScheduler.h"
#include "mixer/MixerState.h"
#include "render/ProgramAudioMixer.h"
#include "sources/AudioBufferQueues.h"
#include "sources/RecordableAudioSource.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <thread>

using namespace kalmo;

namespace {

// Two benchmarks share one sixteen-source show built by Show::addSources. Sound enters through
// each source's public queues and leaves through per-consumer drains, so the mix, the recorder's
// scaling and the cue bus can each read it separately. The first benchmark appends ready-made
// blocks and calls the router's ticks itself under a manual scheduler. The second lets a producer
// thread append in real time while this thread pumps Qt events, and measures age from the
// timestamp each buffer carries.
class BenchSource final : public InputSource, public RecordableAudioSource {
public:
    BenchSource(const QString& name, InputKind kind) : InputSource(QUuid::createUuid(), name, true), kind_(kind) {}
    InputKind kind() const override { return kind_; }
    bool hasAudio() const override { return true; }
    AudioBufferPtr latestAudioBuffer() const override { return queues.latest(); }
    std::vector<AudioBufferPtr> drainAudioBuffers(AudioConsumer consumer) override { return queues.drain(consumer); }
    AudioBufferQueues queues;

private:
    InputKind kind_;
};

// 480 frames at 48 kHz make 10 ms. `value` is the peak, and the second channel runs one radian
// ahead, so the two channels differ.
AudioBufferPtr block(float value) {
    auto b = AudioBuffer::make(48000, 2, 480);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 480; ++i) b->channel(c)[i] = value * static_cast<float>(std::sin(0.05 * i + c));
    return b;
}

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// QCoreApplication keeps references to argc and argv, so they are static and outlive this call.
// The instance is created on the first call and never deleted.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "bench_audio_mix";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

// Members are built in declaration order, not in the order of the initializer list: the engine and
// settings must stay above the router and mixer that are constructed from them.
struct Show {
    explicit Show(Scheduler& scheduler) : engine(makeBackend()), router(std::make_shared<AudioRoutingManager>(engine, scheduler)),
                                          mixer(router, nullptr, scheduler, settings) {}
    static std::unique_ptr<NullAudioBackend> makeBackend() {
        auto b = std::make_unique<NullAudioBackend>();
        b->setDevices({{"main", "Main", "main"}, {"cue", "Cue", "cue"}}, {}, "main");
        return b;
    }
    AudioEngine engine;
    MemorySettings settings;
    std::shared_ptr<AudioRoutingManager> router;
    MixerState mixer;
    std::vector<std::shared_ptr<BenchSource>> sources;
    // `count` must be at least 1, because the first source becomes the Program input.
    void addSources(int count) {
        for (int i = 0; i < count; ++i) {
            // The Program input and fifteen audio devices: all of them make up Program audio.
            auto s = std::make_shared<BenchSource>(QStringLiteral("In %1").arg(i),
                                                   i == 0 ? InputKind::ndi : InputKind::audioDevice);
            sources.push_back(s);
            mixer.addInput(std::make_shared<AnyInputSource>(s));
            router->ensureGainNode(s->id());
            // With 16 sources this halves numbers 1, 4, 7, 10 and 13, so the mix meets both
            // changed and untouched gains.
            if (i % 3 == 1) mixer.setFaderGain(0.5f, s->id());
        }
        mixer.setProgramInputID(sources[0]->id());
        router->setHeadphoneOutputDevice(AudioDeviceInfo{"cue", "Cue", "cue"});
    }
};

} // namespace

static void BM_ProgramMix16SourcesPerBlock(benchmark::State& state) {
    ManualScheduler scheduler;
    Show show(scheduler);
    show.addSources(16);
    ProgramAudioMixer networkMix;
    std::vector<AudioBufferPtr> blocks;
    // Built before the timed loop and appended again on each pass, so making the sine is not
    // measured. There must be one block per source; peaks run from 0.05 to 0.20.
    for (int i = 0; i < 16; ++i) blocks.push_back(block(0.05f + 0.01f * i));
    std::int64_t n = 0;
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (std::size_t i = 0; i < show.sources.size(); ++i) show.sources[i]->queues.append(blocks[i]);
        benchmark::DoNotOptimize(networkMix.makeProgramAudio(show.mixer, 0.01 * static_cast<double>(n)));
        for (const auto& s : show.sources) {
            // A source without an entry in the register counts as unity gain; the 0.999 below then
            // keeps the factor off exactly 1.
            const float gain = show.router->gainRegister().gain(s->id()).value_or(1.0f);
            for (const AudioBufferPtr& b : s->drainAudioBuffers(AudioConsumer::recording))
                benchmark::DoNotOptimize(scaledPCMBuffer(b, gain * 0.999f));
        }
        if (n % 2 == 0) show.router->headphoneTick();
        if (n % 10 == 0) show.router->updateProgramLevel();
        ++n;
    }
    // One block is 10 ms of audio: the share of one core that real time needs.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // For example, 1000 iterations stand for 10 s of audio; if they took 0.2 s, the result is 2
    // percent.
    state.counters["percent_of_a_core"] = seconds / (static_cast<double>(state.iterations()) * 0.01) * 100.0;
}
BENCHMARK(BM_ProgramMix16SourcesPerBlock)->Unit(benchmark::kMicrosecond);

static void BM_CueLatencyFromArrivalToDeviceWrite(benchmark::State& state) {
    app();
    QObject context;
    QtScheduler scheduler(&context);
    Show show(scheduler);
    show.addSources(16);
    show.router->attach(&show.mixer);
    std::vector<double> latencies;
    // The timestamp and this reading come from the same steady clock, so their difference is an
    // age in seconds.
    show.router->headphoneBus().onWrite = [&](const AudioBufferPtr& b) { latencies.push_back(steadySeconds() - b->timestamp); };
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::thread producer([&] {
            auto next = std::chrono::steady_clock::now();
            float phase = 0;
            while (!done.load()) {
                // Advancing an absolute deadline keeps one late wake-up from shifting the later
                // ones.
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
                auto b = AudioBuffer::make(48000, 2, 480);
                for (int i = 0; i < 480; ++i) b->channel(0)[i] = b->channel(1)[i] = 0.1f * std::sin(phase += 0.05f);
                // Stamped just before the append, since all the sources share this one buffer.
                b->timestamp = steadySeconds();
                for (const auto& s : show.sources) s->queues.append(b);
            }
        });
        // Three seconds give about 300 blocks per source. Nothing else runs the event loop, so the
        // scheduler's work depends on the calls below.
        QElapsedTimer run;
        run.start();
        while (run.elapsed() < 3000) app().processEvents(QEventLoop::WaitForMoreEvents, 5);
        // Must precede the join, or the producer would loop forever.
        done.store(true);
        producer.join();
    }
    // The percentile lookup and the maximum taken from back() both need ascending order.
    std::sort(latencies.begin(), latencies.end());
    // With 300 values, 0.99 picks index 297. The clamp keeps a `q` of 1 inside the vector, and an
    // empty run gives 0.
    auto at = [&](double q) {
        return latencies.empty() ? 0.0 : latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(q * latencies.size()))] * 1000.0;
    };
    state.counters["buffers"] = static_cast<double>(latencies.size());
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = latencies.empty() ? 0.0 : latencies.back() * 1000.0;
}
// One iteration already lasts a fixed three seconds, so the counters carry the result, not the
// time per iteration.
BENCHMARK(BM_CueLatencyFromArrivalToDeviceWrite)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
