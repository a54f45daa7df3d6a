// The assembled console running a small show for a minute, as `make run` starts it:
// two 1080p30 movie files (made here with ffmpeg) playing in loop, one on Program and
// one on Preview, a still and a colour card, output 1 in a 1920 x 1080 window on the
// display, the show at 30p. Reported: the frames per second the Program monitor and the
// output window show, the main thread's busy share, the CPU cores the process uses,
// and the resident memory at 10 s and at the end.
//
// It needs an X display with OpenGL present, as under
//   xvfb-run -a -s "-screen 0 1920x1080x24" bench_console
// and starts itself that way when no display is set. --console_seconds=N shortens or
// lengthens the run (60 by default); the first 10 s are the warm-up.
//
// The long form, --console_long (or KALMO_BENCH_CONSOLE_LONG=1 in the environment), runs
// the show for 10 minutes and measures the memory growth from the end of the first minute
// on (the goal: under 5 MB a minute), with the resident memory of every minute printed.
#include "ProcessCpu.h"
#include "app/ConsoleAssembly.h"
#include "app/KalmoApp.h"
#include "core/QtScheduler.h"
#include "mixer/MixerState.h"
#include "sources/MediaFileInput.h"
#include "sources/StillImageInput.h"
#include "ui/main/BusPane.h"
#include "ui/main/ContentView.h"
#include "ui/main/MainWindow.h"
#include "ui/main/PreviewProgramView.h"
#include "ui/views/CrossfadeInputView.h"
#include "ui/views/FrameView.h"
#include "ui/views/InputContentView.h"
#include "ui/views/OutputWindowController.h"
#include "ui/views/ProgramOutputView.h"
#include "ui/views/ScreenSelectionManager.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kalmo;

namespace {

int runSeconds = 60;
constexpr int warmUpSeconds = 10;
constexpr int longRunSeconds = 600;
// When the memory growth is measured from: the end of the warm-up, or in the long form the
// end of the first minute, once every cache and pool has reached its working size.
int memoryBaselineSeconds = warmUpSeconds;

double mainThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double residentMegabytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    if (fields.size() < 2) return 0;
    return fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A 1080p30 H.264 movie of a moving test pattern, `seconds` long.
QString makeMovie(const QTemporaryDir& dir, const QString& name, const QString& pattern) {
    const QString path = dir.filePath(name);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-y", "-f", "lavfi", "-i", pattern + "=s=1920x1080:r=30:d=10", "-f", "lavfi", "-i",
                  "sine=frequency=440:sample_rate=48000:duration=10", "-c:v", "libx264", "-preset", "ultrafast",
                  "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) return {};
    return path;
}

void runEventLoopFor(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// The picture view of the Program monitor that shows `input` now.
FrameView* programMonitorView(ContentView& content, const QUuid& input) {
    auto* monitors = content.findChild<PreviewProgramView*>();
    if (!monitors) return nullptr;
    auto* layer = monitors->programPane()->findChild<CrossfadeInputView*>();
    if (!layer || !layer->layer(input)) return nullptr;
    return layer->layer(input)->frameView();
}

ProgramOutputView* outputView(qint64 output) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* v = w->findChild<ProgramOutputView*>(); v && v->outputNumber() == output && w->isVisible())
            return v;
    return nullptr;
}

void BM_ConsoleShow(benchmark::State& state) {
    QTemporaryDir dir;
    const QString first = makeMovie(dir, QStringLiteral("first.mp4"), QStringLiteral("testsrc2"));
    const QString second = makeMovie(dir, QStringLiteral("second.mp4"), QStringLiteral("testsrc"));
    if (first.isEmpty() || second.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the movie files");
        return;
    }
    const QString stillPath = dir.filePath(QStringLiteral("still.png"));
    QImage still(1920, 1080, QImage::Format_RGB32);
    still.fill(QColor(40, 90, 160));
    still.save(stillPath);

    for (auto _ : state) {
        KalmoApp kalmo(*qApp);
        assembleConsole(kalmo);
        kalmo.show();
        runEventLoopFor(1.0);
        MixerState& mixer = kalmo.mixer();
        mixer.setFrameRate(FrameRate::p30);

        std::vector<std::shared_ptr<MediaFileInput>> movies;
        for (const QString& path : {first, second}) {
            auto movie = MediaFileInput::open(path, kalmo.scheduler(), &kalmo.audioEngine());
            movie->setLooping(true);
            mixer.addInput(std::make_shared<AnyInputSource>(movie));
            movies.push_back(movie);
        }
        mixer.addInput(std::make_shared<AnyInputSource>(std::make_shared<StillImageInput>(
            QStringLiteral("still"), StillImageInput::loadImage(stillPath), QUrl::fromLocalFile(stillPath))));
        mixer.addInput(std::make_shared<AnyInputSource>(StillImageInput::colorCard(QStringLiteral("Color Card"),
                                                                                   QColor(200, 30, 30))));
        const QUuid programID = mixer.inputs()[0]->id();
        mixer.setPreviewInputID(programID);
        mixer.cut();
        mixer.setPreviewInputID(mixer.inputs()[1]->id());
        for (const auto& movie : movies) movie->play();

        ScreenSelectionManager& screens = kalmo.screenManager();
        if (screens.availableScreens().empty()) {
            state.SkipWithError("no display");
            return;
        }
        kalmo.outputController().setScreen(screens.availableScreens().front(), 1);
        runEventLoopFor(1.0);
        ProgramOutputView* output = outputView(1);
        FrameView* monitor = programMonitorView(*kalmo.contentView(), programID);
        if (!output || !monitor) {
            state.SkipWithError("the output window or the Program monitor is missing");
            return;
        }

        runEventLoopFor(warmUpSeconds - 2.0);
        const double rssAtWarmUp = residentMegabytes();
        const std::uint64_t monitorFrames = monitor->shownFrameCount();
        const std::uint64_t outputFrames = output->canvasView()->shownFrameCount();
        const double cpu = processCpuSeconds();
        const double mainCpu = mainThreadCpuSeconds();
        const double loadAtStart = loadAverage();
        const auto started = std::chrono::steady_clock::now();

        // The show runs minute by minute (the last stretch may be shorter), its memory
        // noted at the end of each.
        double rssAtBaseline = rssAtWarmUp;
        auto baselineAt = started;
        for (int second = warmUpSeconds; second < runSeconds;) {
            const int next = std::min(runSeconds, (second / 60 + 1) * 60);
            runEventLoopFor(next - second);
            second = next;
            const double rss = residentMegabytes();
            if (second == memoryBaselineSeconds) {
                rssAtBaseline = rss;
                baselineAt = std::chrono::steady_clock::now();
            }
            if (memoryBaselineSeconds > warmUpSeconds) {
                std::printf("minute %.1f: resident %.1f MB\n", second / 60.0, rss);
                std::fflush(stdout);
            }
        }

        const auto ended = std::chrono::steady_clock::now();
        const double wall = std::chrono::duration<double>(ended - started).count();
        const double growthWall = std::chrono::duration<double>(ended - baselineAt).count();
        state.counters["program_monitor_fps"] = double(monitor->shownFrameCount() - monitorFrames) / wall;
        state.counters["output_window_fps"] = double(output->canvasView()->shownFrameCount() - outputFrames) / wall;
        state.counters["main_thread_busy"] = (mainThreadCpuSeconds() - mainCpu) / wall;
        state.counters["cpu_cores"] = (processCpuSeconds() - cpu) / wall;
        state.counters["rss_mb_at_10s"] = rssAtWarmUp;
        if (memoryBaselineSeconds > warmUpSeconds) state.counters["rss_mb_at_1min"] = rssAtBaseline;
        state.counters["rss_mb_at_end"] = residentMegabytes();
        state.counters["rss_mb_per_min"] = (residentMegabytes() - rssAtBaseline) * 60.0 / growthWall;
        state.counters["load_avg_1min"] = (loadAtStart + loadAverage()) / 2;
        state.counters["output_width"] = output->canvasView()->frame() ? output->canvasView()->frame()->width() : 0;

        kalmo.mainWindow().close();
        runEventLoopFor(0.5);
    }
}

} // namespace

BENCHMARK(BM_ConsoleShow)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv) {
    // The console needs a display: without one the program starts itself again under
    // Xvfb, which brings its software OpenGL along.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("KALMO_BENCH_UNDER_XVFB")) {
        setenv("KALMO_BENCH_UNDER_XVFB", "1", 1);
        std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                                const_cast<char*>("-screen 0 1920x1080x24")};
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("xvfb-run", args.data());
        std::perror("xvfb-run");
        return 1;
    }
    std::vector<char*> rest;
    const char* longEnv = std::getenv("KALMO_BENCH_CONSOLE_LONG");
    bool longForm = longEnv && std::strcmp(longEnv, "") != 0 && std::strcmp(longEnv, "0") != 0;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--console_seconds=", 18) == 0) {
            runSeconds = std::max(warmUpSeconds + 5, std::atoi(argv[i] + 18));
            continue;
        }
        if (std::strcmp(argv[i], "--console_long") == 0) {
            longForm = true;
            continue;
        }
        rest.push_back(argv[i]);
    }
    if (longForm) {
        runSeconds = longRunSeconds;
        memoryBaselineSeconds = 60;
    }
    int restCount = int(rest.size());
    QApplication::setOrganizationName(QStringLiteral("mervaloft"));
    QApplication::setApplicationName(QStringLiteral("KalmoBench"));
    QApplication app(restCount, rest.data());
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
