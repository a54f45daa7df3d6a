// How long starting and stopping a recording or the stream holds the main thread.
// Program plus four ISO inputs at 1080p30 are recorded through the real writers (ProRes
// 422, then H.264) for a few seconds; then Program is streamed at 1080p30 to a private
// nginx RTMP server on loopback (scripts/rtmp-server). A probe hands the main thread a
// no-op every millisecond and notes how late each one ran: the longest wait around a
// start or a stop is the longest main-thread turn there (goal < 10 ms), set beside the
// longest while the recording or stream simply runs.
// Usage: bench_record_stall [seconds]
#include "BenchSources.h"
#include "ProcessCpu.h"
#include "QueueScheduler.h"
#include "RecordingRig.h"
#include "record/StreamTestSupport.h"
#include "audio/AudioEngine.h"
#include "audio/NullAudioBackend.h"
#include "audiorouting/AudioRoutingManager.h"
#include "core/MemorySettings.h"
#include "mixer/MixerState.h"
#include "platform/MemorySecretStore.h"
#include "record/RTMPStreamManager.h"
#include "record/RecordingManager.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace kalmo;

namespace {

using Clock = std::chrono::steady_clock;

// Hands the main thread a no-op every millisecond and keeps the longest delay seen
// since the last take().
class MainThreadProbe {
public:
    explicit MainThreadProbe(QueueScheduler& scheduler) : scheduler_(scheduler) {
        thread_ = std::thread([this] {
            while (running_) {
                const auto sent = Clock::now();
                std::atomic<bool> ran{false};
                scheduler_.post([&] { ran = true; });
                while (!ran) std::this_thread::sleep_for(std::chrono::microseconds(200));
                const double late = std::chrono::duration<double>(Clock::now() - sent).count();
                {
                    std::lock_guard lock(mutex_);
                    longest_ = std::max(longest_, late);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~MainThreadProbe() {
        running_ = false;
        thread_.join();
    }
    // The longest wait (ms) since the last call.
    double take() {
        std::lock_guard lock(mutex_);
        const double l = longest_;
        longest_ = 0;
        return 1000 * l;
    }

private:
    QueueScheduler& scheduler_;
    std::atomic<bool> running_{true};
    std::mutex mutex_;
    double longest_ = 0;
    std::thread thread_;
};

// Runs `act` on the main thread; the longest main-thread turn (ms) from then until
// `settle` seconds later, and how long the call itself took.
// The call's own processor time tells work from waiting (or from being kept off the
// processor by a loaded machine).
struct Turn {
    double call = 0;
    double callCpu = 0;
    double longest = 0;
};

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
Turn measure(QueueScheduler& scheduler, MainThreadProbe& probe, const std::function<void()>& act, double settle) {
    probe.take();
    Turn t;
    scheduler.queue.sync([&] {
        const auto begun = Clock::now();
        const double cpu = threadCpuSeconds();
        act();
        t.callCpu = 1000 * (threadCpuSeconds() - cpu);
        t.call = 1000 * std::chrono::duration<double>(Clock::now() - begun).count();
    });
    std::this_thread::sleep_for(std::chrono::duration<double>(settle));
    t.longest = std::max(probe.take(), t.call);
    return t;
}

void recordShow(RecordingFormat format, double seconds, const std::vector<std::vector<FramePtr>>& pictures) {
    QTemporaryDir folder;
    QueueScheduler scheduler;
    RecordingRig rig(scheduler, pictures, folder.path(), format);
    auto& manager = rig.manager;
    {
        Feeder feeder(rig.inputs, pictures);
        MainThreadProbe probe(scheduler);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double idle = probe.take();
        const Turn start = measure(scheduler, probe, [&] { manager->startRecording(); }, 2.0);
        std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.0, seconds - 2.0)));
        const double running = probe.take();
        const Turn stop = measure(scheduler, probe, [&] { manager->stopRecording(); }, 0.5);
        // Until every file is finished, then a second start while nothing is left over.
        const auto finishing = Clock::now();
        std::size_t left = 1;
        while (left > 0 && Clock::now() - finishing < std::chrono::seconds(30)) {
            scheduler.queue.sync([&] { left = manager->unfinishedFileCount(); });
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const double finished = std::chrono::duration<double>(Clock::now() - finishing).count();
        std::printf("%s, Program + 4 ISOs at 1080p30 (goal: every turn < 10 ms)\n",
                    labelOf(format).toUtf8().constData());
        std::printf("  longest main-thread turn: idle %.1f ms; start %.1f ms (the call %.1f ms, %.1f ms of it on the "
                    "processor); recording %.1f ms; stop %.1f ms (the call %.1f ms, %.1f ms on the processor)\n",
                    idle, start.longest, start.call, start.callCpu, running, stop.longest, stop.call, stop.callCpu);
        std::printf("  the files were finished %.0f ms after the stop returned, off the main thread\n",
                    1000 * finished);
    }
}


void streamShow(double seconds, const std::vector<std::vector<FramePtr>>& pictures) {
    test::RTMPServer server;
    if (!server.ok()) {
        std::printf("stream: nginx with its RTMP module could not start here; skipped\n");
        return;
    }
    QueueScheduler scheduler;
    MemorySettings settings;
    MemorySecretStore keys;
    AudioEngine engine{std::make_unique<NullAudioBackend>()};
    std::unique_ptr<MixerState> mixer;
    std::unique_ptr<RTMPStreamManager> manager;
    auto input = std::make_shared<BenchInput>(QStringLiteral("Camera"));
    input->show(pictures[0][0]);
    scheduler.queue.sync([&] {
        mixer = std::make_unique<MixerState>(std::make_shared<AudioRoutingManager>(engine, scheduler), nullptr,
                                             scheduler, settings);
        mixer->setFrameRate(FrameRate::p30);
        mixer->addInput(std::make_shared<AnyInputSource>(input));
        mixer->setProgramInputID(input->id());
        manager = std::make_unique<RTMPStreamManager>(scheduler, settings, &keys);
        manager->setMixer(mixer.get());
    });
    {
        Feeder feeder({input}, pictures);
        MainThreadProbe probe(scheduler);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double idle = probe.take();
        const Turn start = measure(
            scheduler, probe,
            [&] { manager->start(server.url(), QStringLiteral("bench"), StreamSettings::preset("1080-6000")); }, 2.0);
        StreamStatus status;
        for (int i = 0; i < 100 && status.state != StreamStatus::State::live; ++i) {
            scheduler.queue.sync([&] { status = manager->status(); });
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.0, seconds - 2.0)));
        const double running = probe.take();
        const Turn stop = measure(scheduler, probe, [&] { manager->stop(); }, 0.5);
        std::printf("stream, Program at 1080p30 to nginx on loopback (%s; goal: every turn < 10 ms)\n",
                    status.state == StreamStatus::State::live ? "live" : status.errorMessage.toUtf8().constData());
        std::printf("  longest main-thread turn: idle %.1f ms; start %.1f ms (the call %.1f ms, %.1f ms on the "
                    "processor); live %.1f ms; stop %.1f ms (the call %.1f ms, %.1f ms on the processor)\n",
                    idle, start.longest, start.call, start.callCpu, running, stop.longest, stop.call, stop.callCpu);
        scheduler.queue.sync([&] {
            manager->finishForTermination();
            manager->waitUntilClosed(RTMPStreamManager::quitWaitSeconds);
        });
    }
    scheduler.queue.sync([&] {
        manager.reset();
        mixer.reset();
    });
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    std::vector<std::vector<FramePtr>> pictures;
    for (unsigned n = 0; n < 5; ++n) pictures.push_back(makeFrames(10, 1920, 1080, n + 1));
    const double cpuBefore = processCpuSeconds();
    recordShow(RecordingFormat::proRes422, seconds, pictures);
    recordShow(RecordingFormat::h264, seconds, pictures);
    streamShow(seconds, pictures);
    std::printf("CPU time used: %.1f s\n", processCpuSeconds() - cpuBefore);
    return 0;
}
