// Sound on the picture, end to end: the flash-and-beep clip (a white frame and the start
// of a 1 kHz beep together, once a second, at 50p) played on Program by the real player,
// and how far each beep lands from its flash in what leaves Kalmo:
// - a recording file (H.264 in MP4, ProRes in QuickTime), read back from disk;
// - the RTMP stream, published to a private nginx and pulled back with the ffmpeg tool;
// - a network output, received from the in-process NDI loopback: each packet is taken
//   at the show time of the tick that sent it and shown or heard from then on (the
//   picture as if rendering and the send loop took no time: an upper bound of how late
//   the sound is); and the same at the wall clock's pace with slower renders, each
//   packet taken when it arrives.
// Counters: median and worst of beep minus flash in ms (negative: the sound is early),
// the number of pairs, and the goal (one frame period). Recording and the first network
// output run on virtual time, the stream and the live network output at the wall clock's
// pace.
// Usage: bench_av_sync
#include "mixer/MixerFakes.h"
#include "record/AVSyncProbe.h"
#include "record/FlashBeepShow.h"
#include "record/NetworkOutputAVSync.h"
#include "record/StreamTestSupport.h"
#include "platform/MemorySecretStore.h"
#include "platform/ndi/Library.h"
#include "record/RTMPStreamManager.h"
#include "record/RecordingManager.h"

#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <csignal>
#include <thread>

using namespace kalmo;
using namespace kalmo::test;

namespace {

constexpr int framesPerSecond = 50;
constexpr double period = 1.0 / framesPerSecond;

const FlashBeepClip& clip() {
    static QTemporaryDir folder;
    static const FlashBeepClip made = makeFlashBeepClip(folder.path(), 12, framesPerSecond);
    return made;
}

void report(benchmark::State& state, const AVSyncResult& sync) {
    if (sync.error) state.SkipWithError(sync.error->toUtf8().constData());
    state.counters["median_ms"] = sync.median() * 1000;
    state.counters["worst_ms"] = sync.largest() * 1000;
    state.counters["pairs"] = static_cast<double>(sync.offsets.size());
    state.counters["goal_ms"] = period * 1000;
}

void BM_RecordingFile(benchmark::State& state) {
    const auto format = static_cast<RecordingFormat>(state.range(0));
    for (auto _ : state) {
        QTemporaryDir folder;
        FlashBeepShow show(clip().path, FrameRate::p50);
        auto owned = std::make_unique<StepTicker>(show.scheduler);
        StepTicker* ticker = owned.get();
        RecordingManager manager(show.scheduler, show.settings, std::move(owned));
        manager.attach(show.mixer.get());
        manager.settings().setRecordingFolderURL(folder.path());
        manager.settings().setRecordingFormat(format);
        manager.startRecording();
        show.clip->play();
        show.scheduler.runPending();
        for (int i = 0; i < 6 * framesPerSecond; ++i) {
            show.step(period, {ticker});
            manager.waitUntilWritten();
            show.scheduler.runPending();
        }
        manager.stopRecording();
        const QStringList files = QDir(folder.path()).entryList(QDir::Files);
        if (files.isEmpty()) {
            state.SkipWithError("no file was written");
            return;
        }
        report(state, measureAVSync(folder.filePath(files.front())));
    }
}
BENCHMARK(BM_RecordingFile)
    ->Arg(static_cast<int>(RecordingFormat::h264))
    ->Arg(static_cast<int>(RecordingFormat::proRes422))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_Stream(benchmark::State& state) {
    std::signal(SIGPIPE, SIG_IGN);
    for (auto _ : state) {
        RTMPServer server;
        if (!server.ok()) {
            state.SkipWithError("nginx with its RTMP module could not start");
            return;
        }
        QTemporaryDir folder;
        FlashBeepShow show(clip().path, FrameRate::p50);
        MemorySecretStore keys;
        auto owned = std::make_unique<StepTicker>(show.scheduler);
        StepTicker* ticker = owned.get();
        RTMPStreamManager manager(show.scheduler, show.settings, &keys, RTMPTransportFactory{}, std::move(owned));
        manager.setMixer(show.mixer.get());
        auto next = std::chrono::steady_clock::now();
        auto step = [&] {
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(period));
            std::this_thread::sleep_until(next);
            show.step(period, {ticker});
            manager.waitForRenders();
            show.scheduler.runPending();
        };
        const QString key = QStringLiteral("av-sync");
        manager.start(server.url(), key, StreamSettings::preset("720-3000"));
        for (int i = 0; i < 1000 && manager.status().state == StreamStatus::State::connecting; ++i) step();
        if (manager.status().state != StreamStatus::State::live) {
            state.SkipWithError("the stream did not go live");
            return;
        }
        const QString pulled = folder.filePath("pulled.flv");
        QProcess reader;
        reader.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-i", server.url() + "/" + key, "-t", "8",
                                "-c", "copy", pulled});
        reader.waitForStarted(10000);
        show.clip->play();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        // No event loop runs here, so the reader's end is only noticed when asked for.
        const auto reading = [&] { return !reader.waitForFinished(0) && reader.state() != QProcess::NotRunning; };
        while (reading() && std::chrono::steady_clock::now() < deadline) step();
        if (reader.state() != QProcess::NotRunning) {
            reader.kill();
            reader.waitForFinished();
        }
        manager.finishForTermination();
        report(state, measureAVSync(pulled));
    }
}
BENCHMARK(BM_Stream)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_NetworkOutput(benchmark::State& state) {
    for (auto _ : state) {
        ndi::initialize();
        {
            FlashBeepShow show(clip().path, FrameRate::p50);
            report(state, measureNetworkOutputAVSync(show, 6 * framesPerSecond));
        }
        ndi::destroy();
    }
}
BENCHMARK(BM_NetworkOutput)->Iterations(1)->Unit(benchmark::kMillisecond);

// The network output at the wall clock's pace with every render lengthened by the
// argument in ms: 0, under a period, and over two (the output then renders every third
// tick and re-sends in between, so it shows a third of the one-frame flashes).
void BM_NetworkOutputLive(benchmark::State& state) {
    for (auto _ : state) {
        ndi::initialize();
        {
            FlashBeepShow show(clip().path, FrameRate::p50);
            report(state, measureLiveNetworkOutputAVSync(show, 10 * framesPerSecond,
                                                         static_cast<double>(state.range(0)) / 1000.0));
        }
        ndi::destroy();
    }
}
BENCHMARK(BM_NetworkOutputLive)->Arg(0)->Arg(15)->Arg(45)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
