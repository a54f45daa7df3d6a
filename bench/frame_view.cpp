// How many frames one FrameView shows per second, and the CPU time each shown frame
// costs the whole process (the render workers and the GL driver's threads included).
// Each iteration hands the view a new 1080p frame and paints the view once.
//
// The raster path runs anywhere (QT_QPA_PLATFORM=offscreen is set when no display is
// given). The OpenGL path needs a context, e.g. under
//   xvfb-run -a -s "-screen 0 1920x1080x24" env QT_QPA_PLATFORM=xcb bench_frame_view
// and reports an error for its cases when none can be made.
#include "ProcessCpu.h"
#include "core/Frame.h"
#include "core/ManualScheduler.h"
#include "core/MemorySettings.h"
#include "mixer/MixerState.h"
#include "audio/AudioEngine.h"
#include "audio/NullAudioBackend.h"
#include "audiorouting/AudioRoutingManager.h"
#include "model/FrameProvider.h"
#include "ui/views/FrameView.h"
#include "ui/views/ProgramOutputView.h"
#include "ui/views/ShowOutputPictures.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <memory>

using namespace kalmo;

namespace {

FramePtr gradient(int w, int h, int seed) {
    FramePtr f = Frame::create(PixelFormat::BGRA, w, h);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = f->data() + std::ptrdiff_t(y) * f->stride();
        for (int x = 0; x < w; ++x) {
            row[4 * x + 0] = uint8_t((x + seed * 40) * 255 / w);
            row[4 * x + 1] = uint8_t((y + seed * 25) * 255 / h);
            row[4 * x + 2] = uint8_t((x + y + seed * 60) % 256);
            row[4 * x + 3] = 255;
        }
    }
    return f;
}

void showFrames(benchmark::State& state, bool openGL) {
    const int viewW = int(state.range(0)), viewH = int(state.range(1));
    FrameView::setOpenGLAllowed(openGL);
    if (openGL && !FrameView::openGLAvailable()) {
        state.SkipWithError("no OpenGL context here (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
        return;
    }
    FrameView view;
    view.setGravity(VideoGravity::resizeAspect);
    view.resize(viewW, viewH);
    view.show();
    QApplication::processEvents();
    if ((view.renderPath() == FrameView::RenderPath::openGL) != openGL) {
        state.SkipWithError("the view did not take the asked path");
        return;
    }
    // Two frames in turn, so every iteration is a new picture.
    const FramePtr frames[2] = {gradient(1920, 1080, 1), gradient(1920, 1080, 2)};
    int next = 0;
    const double cpuStart = processCpuSeconds();
    for (auto _ : state) {
        view.setFrame(frames[next]);
        next ^= 1;
        view.repaint();
    }
    const double cpu = processCpuSeconds() - cpuStart;
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["process_cpu_ms_per_frame"] = 1000.0 * cpu / double(state.iterations());
}

// A camera whose newest frame the benchmark sets.
class BenchCamera final : public InputSource, public FrameProvider {
public:
    BenchCamera() : InputSource(QUuid::createUuid(), QStringLiteral("Camera"), true) {}
    InputKind kind() const override { return InputKind::captureDevice; }
    bool hasAudio() const override { return false; }
    FramePtr currentFrame() const override { return frame; }
    FramePtr frame;
};

// A whole 1920 x 1080 output window on the raster path: a new camera frame each
// iteration, composed into the output's canvas picture, scaled by the view and painted.
void BM_OutputWindowRaster(benchmark::State& state) {
    FrameView::setOpenGLAllowed(false);
    ManualScheduler scheduler;
    MemorySettings settings;
    AudioEngine silentEngine(std::make_unique<NullAudioBackend>());
    MixerState mixer(std::make_shared<AudioRoutingManager>(silentEngine, scheduler), nullptr, scheduler, settings);
    auto camera = std::make_shared<BenchCamera>();
    mixer.addInput(std::make_shared<AnyInputSource>(camera));
    mixer.setProgramInputID(camera->id());
    mixer.setFrameRate(FrameRate::p60);
    ShowOutputPictures pictures(mixer, scheduler);
    ProgramOutputView view(1, mixer, pictures, nullptr, nullptr);
    view.resize(1920, 1080);
    view.show();
    QApplication::processEvents();
    const FramePtr frames[2] = {gradient(1920, 1080, 1), gradient(1920, 1080, 2)};
    int next = 0;
    const double cpuStart = processCpuSeconds();
    for (auto _ : state) {
        camera->frame = frames[next];
        next ^= 1;
        scheduler.advance(1.0 / 60);
        view.canvasView()->pollProvider();
        view.repaint();
    }
    const double cpu = processCpuSeconds() - cpuStart;
    if (pictures.renderCount() < state.iterations()) state.SkipWithError("not every frame was composed");
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["process_cpu_ms_per_frame"] = 1000.0 * cpu / double(state.iterations());
}

void BM_FrameViewRaster(benchmark::State& state) { showFrames(state, false); }
void BM_FrameViewOpenGL(benchmark::State& state) { showFrames(state, true); }

} // namespace

BENCHMARK(BM_FrameViewRaster)->Args({1920, 1080})->Args({1600, 900})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FrameViewOpenGL)->Args({1920, 1080})->Args({1600, 900})->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_OutputWindowRaster)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
