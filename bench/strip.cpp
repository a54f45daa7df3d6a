// The input strip with 16 live 1080p inputs at tile scale 1.0: how much CPU the tiles
// spend drawing when every input delivers 30 new frames per second. Each iteration is
// one second of show; its time is the process CPU time spent polling and painting
// (all threads), so the "Time" column reads as cores used.

#include "ProcessCpu.h"
#include "core/ManualScheduler.h"
#include "core/MemorySettings.h"
#include "mixer/MixerState.h"
#include "audio/AudioEngine.h"
#include "audio/NullAudioBackend.h"
#include "audiorouting/AudioRoutingManager.h"
#include "mixer/TransitionCompositor.h"
#include "sources/NetworkStreamInput.h"
#include "ui/strip/InputStripView.h"
#include "ui/strip/InputTileView.h"
#include "ui/views/FrameView.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <ctime>
#include <mutex>

using namespace kalmo;

namespace {

class NoCompositor final : public TransitionCompositor {
public:
    void setTransitionProgress(double) override {}
    void setTransitionDuration(double) override {}
};

// A network input whose newest picture the benchmark sets; it receives nothing itself.
class BenchLiveInput final : public NetworkStreamInput {
public:
    BenchLiveInput(const QString& name, Scheduler& scheduler) : NetworkStreamInput(QUuid(), name, scheduler, nullptr) {}
    InputKind kind() const override { return InputKind::ndi; }
    FramePtr currentFrame() const override {
        std::lock_guard lock(mutex_);
        return frame_;
    }
    void deliver(FramePtr frame) {
        std::lock_guard lock(mutex_);
        frame_ = std::move(frame);
    }

protected:
    bool openReceiver(FrameCallback, AudioCallback) override { return true; }
    void reserveReceivedPictures(std::size_t) override {}
    void closeReceiver() override {}
    void sendTally() override {}

private:
    mutable std::mutex mutex_;
    FramePtr frame_;
};

FramePtr testFrame(int seed) {
    FramePtr f = Frame::create(PixelFormat::BGRA, 1920, 1080);
    for (int y = 0; y < 1080; ++y) {
        std::uint8_t* row = f->data() + y * f->stride();
        for (int x = 0; x < 1920; ++x) {
            row[4 * x + 0] = std::uint8_t(x + seed * 40);
            row[4 * x + 1] = std::uint8_t(y + seed * 17);
            row[4 * x + 2] = std::uint8_t((x ^ y) + seed);
            row[4 * x + 3] = 255;
        }
    }
    return f;
}

void stripDrawing(benchmark::State& state) {
    constexpr int inputCount = 16;
    constexpr int fps = 30;
    FrameView::setOpenGLAllowed(false);
    ManualScheduler scheduler;
    MemorySettings settings;
    AudioEngine silentEngine(std::make_unique<NullAudioBackend>());
    MixerState mixer(std::make_shared<AudioRoutingManager>(silentEngine, scheduler), std::make_shared<NoCompositor>(), scheduler, settings);
    std::vector<std::shared_ptr<BenchLiveInput>> inputs;
    for (int i = 0; i < inputCount; ++i) {
        auto in = std::make_shared<BenchLiveInput>(QStringLiteral("Camera %1").arg(i + 1), scheduler);
        inputs.push_back(in);
        mixer.addInput(std::make_shared<AnyInputSource>(in));
    }
    std::vector<FramePtr> frames;
    for (int i = 0; i < 4; ++i) frames.push_back(testFrame(i));

    InputStripEnvironment env;
    env.mixer = &mixer;
    env.scheduler = &scheduler;
    InputStripView strip(env);
    // Wide enough that every tile is on screen and painted.
    strip.resize(inputCount * 150 + 5 * 150 + 80, 220);
    strip.show();
    QApplication::processEvents();

    long tick = 0;
    auto onePeriod = [&] {
        for (std::size_t i = 0; i < inputs.size(); ++i)
            inputs[i]->deliver(frames[std::size_t(tick + long(i)) % frames.size()]);
        ++tick;
    };
    // Warm up: first pictures, layouts, caches.
    for (int i = 0; i < 5; ++i) {
        onePeriod();
        scheduler.advance(1.0 / fps);
        QApplication::processEvents();
    }
    int scaled0 = 0;
    for (auto* t : strip.tiles()) scaled0 += t->frameView()->rasterScaleCount();

    for (auto _ : state) {
        double cpu = 0;
        for (int f = 0; f < fps; ++f) {
            onePeriod();
            const double c0 = processCpuSeconds();
            scheduler.advance(1.0 / fps);  // the views poll their inputs (every 1/60 s)
            QApplication::processEvents();  // and repaint the ones with a new picture
            cpu += processCpuSeconds() - c0;
        }
        state.SetIterationTime(cpu);
    }
    int scaled = 0;
    for (auto* t : strip.tiles()) scaled += t->frameView()->rasterScaleCount();
    state.counters["pictures_per_s"] =
        double(scaled - scaled0) / double(state.iterations());
}

} // namespace

BENCHMARK(stripDrawing)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
