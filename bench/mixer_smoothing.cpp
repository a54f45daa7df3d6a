/*
 * Measures what it costs a mixer to answer for the smoothed fader gains of 16 inputs at one
 * moment, with a router that does nothing standing in for the audio side. The gains are set once
 * before the timed loop, which then only asks for them at advancing times.
 */
#include "mixer/AudioRouter.h"
#include "core/ManualScheduler.h"
#include "core/MemorySettings.h"
#include "mixer/MixerState.h"

#include <benchmark/benchmark.h>

using namespace kalmo;

namespace {

class NullRouter final : public AudioRouter {
public:
    std::optional<AudioDeviceInfo> selectedOutputDevice() const override { return {}; }
    std::shared_ptr<void> observeSelectedOutputDevice(OutputDeviceObserver) override {
        return nullptr;
    }
    void ensureGainNode(const QUuid&) override {}
    void removeGainNode(const QUuid&) override {}
    void fadeOut(const QUuid&, double) override {}
    void setMuted(bool, const QUuid&) override {}
};

} // namespace

// One mix tick: the smoothed gain of 16 contributing inputs, as a recording tick asks.
static void BM_SmoothedFaderGain16Inputs(benchmark::State& state) {
    ManualScheduler scheduler;
    MemorySettings settings;
    MixerState mixer(std::make_shared<NullRouter>(), nullptr, scheduler, settings);
    std::vector<QUuid> ids(16);
    for (auto& id : ids) {
        id = QUuid::createUuid();
        mixer.setFaderGain(0.5f, id);
    }
    double t = 0;
    for (auto _ : state) {
        // Each iteration moves on 20 ms and asks for all 16 gains at that same time, so the
        // reported time covers 16 calls, not one.
        t += 0.02;
        for (const auto& id : ids)
            benchmark::DoNotOptimize(mixer.smoothedFaderGain(id, t, AudioConsumer::recording));
    }
}
BENCHMARK(BM_SmoothedFaderGain16Inputs);

BENCHMARK_MAIN();
