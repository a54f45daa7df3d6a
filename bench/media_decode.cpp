// Decoding a 1080p H.264 file to BGRA pictures through the media player, against the
// ffmpeg tool doing the same conversion on the same file in the same run.
#include "core/ManualScheduler.h"
#include "sources/FfmpegMediaPlayer.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>

using namespace kalmo;

namespace {

constexpr int frameRate = 30;
constexpr int seconds = 5;
constexpr int frameCount = frameRate * seconds;

QString fixturePath;
// Set by the benchmark and read by main once the benchmarks have run. If a command-line filter
// leaves the benchmark out, it stays 0 and the printed ratio is 0.
double playerFps = 0.0;

// Blocks until the tool ends, for at most 300 s. A timeout, a tool that cannot be started, a crash
// and a nonzero exit code all give false.
bool runFfmpeg(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), args);
    if (!p.waitForFinished(300000)) return false;
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Plays the whole file on a driven clock, one picture per step, as fast as decoding goes.
int decodeThroughPlayer() {
    ManualScheduler scheduler;
    FfmpegMediaPlayer player(fixturePath, scheduler);
    while (player.status() == MediaItemStatus::loading) player.settle();
    player.play();
    int pictures = 0;
    const double step = 1.0 / frameRate;
    for (int i = 0; i < frameCount; ++i) {
        // The first picture is asked for at the starting time, so the clock moves only from the
        // second on: the last of the 150 steps stands at 149/30, about 4.97 s, still inside the 5
        // s file.
        if (i > 0) scheduler.advance(step);
        const MediaTime t = player.currentTime();
        if (!player.hasNewFrame(t)) player.settle();
        // A picture still absent after settling is passed over without a retry, so the count can
        // end below frameCount.
        if (player.hasNewFrame(t) && player.copyFrame(t)) ++pictures;
    }
    return pictures;
}

void BM_MediaPlayerDecode1080p(benchmark::State& state) {
    int pictures = 0;
    double elapsed = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        pictures = decodeThroughPlayer();
        // The player is a local of decodeThroughPlayer, so opening the file and tearing the player
        // down both count in this time.
        elapsed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Takes the last run's count for every run: 150 pictures in each of 3 runs over 1.5 s in total
    // give 300 pictures/s.
    playerFps = pictures * static_cast<double>(state.iterations()) / elapsed;
    state.counters["pictures"] = pictures;
    state.counters["fps"] = playerFps;
}
BENCHMARK(BM_MediaPlayerDecode1080p)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

double ffmpegFps() {
    const auto start = std::chrono::steady_clock::now();
    // The null output discards the converted pictures, so no file writing enters the time, though
    // starting the process does.
    const bool ok = runFfmpeg({"-v", "error", "-i", fixturePath, "-pix_fmt", "bgra", "-f", "null", "-"});
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A failed run counts as 0, so it can never win the best of three in main.
    return ok ? frameCount / elapsed : 0.0;
}

} // namespace

int main(int argc, char** argv) {
    // Deletes the directory and the video in it when main returns, so it has to outlive both the
    // benchmark and the tool's runs.
    QTemporaryDir dir;
    fixturePath = QDir(dir.path()).filePath(QStringLiteral("bench-1080p.mp4"));
    if (!runFfmpeg({"-v", "error", "-y", "-f", "lavfi", "-i",
                    QStringLiteral("testsrc2=size=1920x1080:rate=%1:duration=%2")
                        .arg(frameRate)
                        .arg(seconds),
                    "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", fixturePath})) {
        std::fprintf(stderr, "bench_media_decode: ffmpeg could not make the 1080p file\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Best of three for the tool too, as the player had three runs.
    double tool = 0.0;
    for (int i = 0; i < 3; ++i) tool = std::max(tool, ffmpegFps());
    std::printf("media player: %.1f pictures/s\n", playerFps);
    std::printf("ffmpeg tool:  %.1f pictures/s\n", tool);
    std::printf("ratio player/tool: %.2f (goal >= 0.90)\n", tool > 0 ? playerFps / tool : 0.0);
    return 0;
}
