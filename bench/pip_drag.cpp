// How many pictures the Program monitor shows per second while the operator drags a
// PIP box over it: a 1920 x 1080 canvas with a Program input and five slots on, two of
// them keyed (their keyed pictures refreshed twelve times a second). Each iteration
// moves the mouse, lets the scheduler's virtual time run one 60 Hz frame (the keyed
// refresh timers fire on it and the keyed pictures come back), and paints what changed
// the way the window system asks for it.
//
// Runs on the raster path (QT_QPA_PLATFORM=offscreen is set when no display is given).
// "process_cpu_ms_per_frame" counts every thread of the process, the keying workers
// included; "frames_per_s" is the rate on the main thread.
#include "ProcessCpu.h"
#include "audio/AudioEngine.h"
#include "audio/NullAudioBackend.h"
#include "audiorouting/AudioRoutingManager.h"
#include "core/Frame.h"
#include "core/ManualScheduler.h"
#include "core/MemorySettings.h"
#include "mixer/MixerState.h"
#include "render/ChromaKeyedFrameRenderer.h"
#include "sources/StillImageInput.h"
#include "ui/views/FrameView.h"
#include "ui/views/PictureInPictureLayerView.h"
#include "ui/views/PictureInPictureOverlay.h"
#include "ui/views/WideCanvasView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>

using namespace kalmo;

namespace {

// A full-HD picture with something in it: a gradient, and for keyed sources a green
// screen with a figure in front of it.
QImage picture(int seed, bool greenScreen) {
    QImage image(1920, 1080, QImage::Format_RGB32);
    QPainter p(&image);
    if (greenScreen) {
        image.fill(QColor(0, 200, 40));
        p.setBrush(QColor(200, 150, 120));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPoint(960, 420), 220, 260);
        p.drawRoundedRect(QRect(600, 640, 720, 440), 120, 120);
    } else {
        QLinearGradient g(0, 0, 1920, 1080);
        g.setColorAt(0, QColor::fromHsv((seed * 70) % 360, 200, 220));
        g.setColorAt(1, QColor::fromHsv((seed * 70 + 120) % 360, 200, 120));
        p.fillRect(image.rect(), g);
    }
    return image;
}

// The mouse at a point of the canvas, told to the box (which moves under it).
void sendMouse(QWidget* canvas, QWidget* box, QEvent::Type type, QPointF at) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const QPointF global = canvas->mapToGlobal(at);
    QMouseEvent event(type, box->mapFromGlobal(global), global, button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box, &event);
}

void BM_DragPipBoxOverProgram(benchmark::State& state) {
    FrameView::setOpenGLAllowed(false);
    ManualScheduler scheduler;
    MemorySettings settings;
    AudioEngine engine{std::make_unique<NullAudioBackend>()};
    MixerState mixer(std::make_shared<AudioRoutingManager>(engine, scheduler), nullptr, scheduler, settings);
    auto program = std::make_shared<StillImageInput>(QStringLiteral("Program"), picture(0, false));
    mixer.addInput(std::make_shared<AnyInputSource>(program));
    mixer.setProgramInputID(program->id());

    auto layout = mixer.pictureInPictures();
    for (std::size_t i = 0; i < layout.size(); ++i) {
        const bool keyed = i == 1 || i == 3;
        auto source = std::make_shared<StillImageInput>(QStringLiteral("PIP %1").arg(i + 1),
                                                        picture(int(i) + 1, keyed));
        mixer.addInput(std::make_shared<AnyInputSource>(source));
        layout[i].inputID = source->id();
        layout[i].isEnabled = true;
        layout[i].keying.isEnabled = keyed;
        layout[i].keying.colorRed = 0;
        layout[i].keying.colorGreen = 200 / 255.0;
        layout[i].keying.colorBlue = 40 / 255.0;
    }
    mixer.setPictureInPictures(layout);

    WideCanvasView view(mixer, scheduler, mixer.input(program->id()), true);
    view.resize(1920, 1080);
    view.show();
    QApplication::processEvents();
    auto* box = dynamic_cast<PictureInPictureOverlay*>(view.pipLayer()->liveBoxes().at(0));
    if (!box || !box->isBoxVisible()) {
        state.SkipWithError("the first box does not show");
        return;
    }
    // Let the keyed boxes get their first pictures before the drag begins.
    for (auto* b : view.pipLayer()->liveBoxes()) dynamic_cast<PictureInPictureOverlay*>(b)->keyedRenderer().waitUntilIdle();
    scheduler.runPending();
    QApplication::processEvents();

    const QPointF start = box->boxRect().center();
    sendMouse(&view, box, QEvent::MouseButtonPress, start);
    int step = 0;
    const double cpuStart = processCpuSeconds();
    for (auto _ : state) {
        // A slow circle around where the drag began.
        const double a = ++step * 0.05;
        sendMouse(&view, box, QEvent::MouseMove, start + QPointF(300 * std::cos(a) - 300, 200 * std::sin(a)));
        scheduler.advance(1.0 / 60);
        QApplication::processEvents();
    }
    const double cpu = processCpuSeconds() - cpuStart;
    sendMouse(&view, box, QEvent::MouseButtonRelease, start);
    const auto& moved = mixer.pictureInPictures()[0];
    if (moved.centerX == layout[0].centerX && moved.centerY == layout[0].centerY)
        state.SkipWithError("the box did not move");
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["process_cpu_ms_per_frame"] = 1000.0 * cpu / double(state.iterations());
}

} // namespace

BENCHMARK(BM_DragPipBoxOverProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
