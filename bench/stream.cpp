// The RTMP stream under load: Program at 1080p30, 6 Mbit/s ("1080-6000"), with sound,
// published to a private nginx RTMP server on loopback (scripts/rtmp-server) for 20 s
// through the whole path (clock, Program renders, sound, encoder thread). Prints the
// pictures sent and dropped, the CPU time per second and the delay from a Program
// picture's tick to its packet leaving for the socket. Then the encode-and-send
// throughput of the stream's writer against the ffmpeg tool's on the same frames with
// the same settings (libx264 Baseline, veryfast, 6 Mbit/s, a key frame every 60, FLV
// to the same server), as a ratio.
// Usage: bench_stream [seconds]   (run under `taskset -c 0,1` for the two-core goal)
#include "ProcessCpu.h"
#include "BenchSources.h"
#include "QueueScheduler.h"
#include "record/StreamTestSupport.h"
#include "audio/AudioEngine.h"
#include "audio/NullAudioBackend.h"
#include "audiorouting/AudioRoutingManager.h"
#include "core/MemorySettings.h"
#include "mixer/MixerState.h"
#include "model/FrameProvider.h"
#include "platform/MemorySecretStore.h"
#include "record/FfmpegRTMPTransport.h"
#include "record/MovieWriter.h"
#include "record/RTMPStreamManager.h"
#include "sources/AudioBufferQueues.h"
#include "sources/RecordableAudioSource.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

using namespace kalmo;

namespace {

using Clock = std::chrono::steady_clock;

// Seconds on the steady clock. Delays are found by subtracting a tick time built on
// scheduler.now() from this value, so both must count from the same epoch.
double nowSeconds() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }


// Runs one live stream and prints its figures. A feeder thread supplies the input, the stream runs
// behind the scheduler's queue, and this thread waits and then reads the results. The mixer and
// the manager are touched through queue.sync, so calls from here don't overlap with other work on
// that queue.
void streamShow(const test::RTMPServer& server, double seconds, const std::vector<FramePtr>& pictures) {
    QueueScheduler scheduler;
    MemorySettings settings;
    MemorySecretStore keys;
    AudioEngine engine{std::make_unique<NullAudioBackend>()};
    std::unique_ptr<MixerState> mixer;
    std::unique_ptr<RTMPStreamManager> manager;
    auto input = std::make_shared<BenchInput>(QStringLiteral("Camera"));
    input->show(pictures[0]);

    // What reaches the transport and leaves it: tick times of the pictures sent.
    std::mutex mutex;
    // In seconds, one entry per picture sent. It only grows while the stream runs, so an index
    // taken earlier stays valid; reads and writes hold the mutex.
    std::vector<double> delays;
    // Zero means not set yet. It is atomic because the picture observer reads it without taking
    // the mutex.
    std::atomic<double> origin{0};
    // Filled in by the manager's factory below and kept here so that the transport's counters can
    // be read once the measured window is over.
    std::shared_ptr<FfmpegRTMPTransport> transport;
    scheduler.queue.sync([&] {
        mixer = std::make_unique<MixerState>(std::make_shared<AudioRoutingManager>(engine, scheduler), nullptr,
                                             scheduler, settings);
        mixer->setFrameRate(FrameRate::p30);
        mixer->addInput(std::make_shared<AnyInputSource>(input));
        mixer->setProgramInputID(input->id());
        manager = std::make_unique<RTMPStreamManager>(scheduler, settings, &keys, [&] {
            transport = std::make_shared<FfmpegRTMPTransport>(scheduler);
            // The observer captures locals by reference, so the stream has to be closed before
            // this function returns.
            transport->setPictureSentObserver([&](std::int64_t pts) {
                // Turns the timestamp back into clock time: with origin 100.0 and a pts worth 3 s,
                // the tick is 103.0, and a picture sent at 103.08 records a delay of 0.08 s,
                // printed as 80 ms.
                const double tick = origin.load() + static_cast<double>(pts) / RTMPTransport::timescale;
                std::lock_guard lock(mutex);
                delays.push_back(nowSeconds() - tick);
            });
            return transport;
        });
        manager->setMixer(mixer.get());
        QObject::connect(manager.get(), &RTMPStreamManager::statusChanged, [&] {
            // The clock starts when the publish is taken; its origin is that moment.
            if (manager->isRenderClockRunning() && origin.load() == 0) origin = scheduler.now();
        });
    });

    std::atomic<bool> feeding{true};
    // Plays the part of a camera: in each period it shows the next picture, starting over after
    // the last one, and appends 1600 stereo samples, which is 48000 / 30. Counting samples as k *
    // 1600 + i carries the sine's phase across buffers, so there is no click where they join.
    std::thread feeder([&] {
        auto next = Clock::now();
        std::int64_t k = 0;
        while (feeding) {
            input->show(pictures[static_cast<std::size_t>(k) % pictures.size()]);
            auto sound = AudioBuffer::make(48000, 2, 1600);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 1600; ++i)
                    sound->channel(c)[i] = 0.3f * static_cast<float>(std::sin((k * 1600 + i) * 2 * M_PI * 440 / 48000));
            input->queues.append(sound);
            ++k;
            // The deadline moves on from the previous deadline, not from the current time, so a
            // late wake-up shortens the next sleep instead of slowing the whole feed.
            next += std::chrono::microseconds(33333);
            std::this_thread::sleep_until(next);
        }
    });

    scheduler.queue.sync([&] {
        manager->start(server.url(), QStringLiteral("bench"), StreamSettings::preset(QStringLiteral("1080-6000")));
    });
    // Until live (or failed).
    StreamStatus status;
    // Polls at most 200 times with 50 ms between tries, so it gives up after about 10 s.
    for (int i = 0; i < 200; ++i) {
        scheduler.queue.sync([&] {
            status = manager->status();
            // Does the same as the statusChanged handler. Whichever sees the running clock first
            // sets the origin, and the zero test stops the other from moving it.
            if (manager->isRenderClockRunning() && origin.load() == 0) origin = scheduler.now();
        });
        if (status.state == StreamStatus::State::live || status.state == StreamStatus::State::error) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (status.state != StreamStatus::State::live) {
        std::printf("the stream did not go live: %s\n", status.errorMessage.toUtf8().constData());
    } else {
        const double cpuBefore = processCpuSeconds();
        const auto wallBefore = Clock::now();
        // Pictures sent before the window opens are left out by remembering how many delays there
        // already were.
        std::size_t sentBefore = 0;
        {
            std::lock_guard lock(mutex);
            sentBefore = delays.size();
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
        const double cpu = processCpuSeconds() - cpuBefore;
        std::vector<double> d;
        {
            std::lock_guard lock(mutex);
            // Copied under the lock and sorted after it is released, so the observer is held up
            // only for the copy.
            d.assign(delays.begin() + static_cast<std::ptrdiff_t>(sentBefore), delays.end());
        }
        scheduler.queue.sync([&] { status = manager->status(); });
        // A 20.0 s window expects 600 pictures; 598 sent would print as 2 dropped. More sent than
        // expected, which can happen at the window's edges, is clamped to 0.
        const auto expected = static_cast<long long>(std::llround(wall * 30));
        const auto sent = static_cast<long long>(d.size());
        std::sort(d.begin(), d.end());
        // Picks the value at rank q in the sorted delays, rounding the index down: with 600
        // entries the median is index 299, the 95th percentile 569 and the worst 599. The empty
        // test also keeps size() - 1 from wrapping round.
        const auto at = [&](double q) { return d.empty() ? 0.0 : 1000 * d[static_cast<std::size_t>(q * (d.size() - 1))]; };
        std::printf("1080p30 at 6 Mbit/s to nginx on loopback, %.1f s (status %s)\n", wall,
                    status.state == StreamStatus::State::live ? "live" : status.errorMessage.toUtf8().constData());
        std::printf("  pictures sent %lld of %lld frame periods: %lld dropped (goal 0); %lld let go by a full queue\n",
                    sent, expected, std::max(0LL, expected - sent), static_cast<long long>(transport->framesDropped()));
        std::printf("  CPU time: %.2f s per second of wall time (%.0f %% of one core)\n", cpu / wall, 100 * cpu / wall);
        std::printf("  encode and send: %.2f ms per picture\n", 1000 * transport->encodeSecondsPerFrame());
        std::printf("  Program tick to socket: median %.0f ms, 95th percentile %.0f ms, worst %.0f ms\n", at(0.5),
                    at(0.95), at(1.0));
    }
    // Reached whether or not the stream went live, and done while the feeder is still supplying
    // input.
    scheduler.queue.sync([&] {
        manager->finishForTermination();
        manager->waitUntilClosed(RTMPStreamManager::quitWaitSeconds);
    });
    feeding = false;
    // A std::thread must be joined before it is destroyed, or the program terminates. The loop
    // tests the flag once per period, so this waits about one frame at most.
    feeder.join();
    scheduler.queue.sync([&] {
        // The manager goes first because it was given a plain pointer to the mixer.
        manager.reset();
        mixer.reset();
    });
}

// Pictures per second the stream's writer encodes and sends, as fast as it goes.
double writerThroughput(const test::RTMPServer& server, const std::vector<FramePtr>& frames, int count) {
    MovieWriter writer;
    MovieSpec spec;
    // These settings have to match the ffmpeg arguments in main, or the ratio compares different
    // work. 60 frames between key frames is 2 s at 30 fps.
    spec.format = RecordingFormat::h264;
    spec.h264Profile = QStringLiteral("baseline");
    spec.width = 1920;
    spec.height = 1080;
    spec.frameDuration = MediaTime(1, 30);
    spec.videoBitRate = 6'000'000;
    spec.keyFrameInterval = 60;
    StreamTarget target;
    target.url = server.url();
    target.application = QStringLiteral("live");
    target.streamName = QStringLiteral("ours");
    if (!writer.openStream(target, spec)) {
        std::printf("  could not publish: %s\n", writer.error().toUtf8().constData());
        return 0;
    }
    return writeAsFastAsItGoes(writer, frames, count);
}

} // namespace

// Only a server that fails to start gives exit code 1. A stream that doesn't go live or a failed
// ffmpeg run is reported in the output, and the exit code is still 0.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    test::RTMPServer server;
    if (!server.ok()) {
        std::printf("nginx with its RTMP module could not start; nothing measured\n");
        return 1;
    }
    const std::vector<FramePtr> pictures = makeFrames(30, 1920, 1080, 1);
    streamShow(server, seconds, pictures);

    QTemporaryDir folder;
    // Must be a multiple of the 30 pictures made above, since the tool reaches this count by
    // repeating the raw file whole.
    const int count = 300;
    const QString raw = folder.filePath("frames.bgra");
    writeRawFrames(raw, pictures);
    const double ours = writerThroughput(server, pictures, count);
    double tool = 0;
    {
        QProcess ffmpeg;
        const auto t0 = Clock::now();
        // -stream_loop counts the repeats after the first pass: 300 / 30 - 1 = 9, so 10 passes of
        // 30 frames. Raw video has no header, so pixel format, size and rate must be given before
        // -i.
        ffmpeg.start("ffmpeg", {"-v", "error", "-stream_loop", QString::number(count / 30 - 1), "-f", "rawvideo",
                                "-pix_fmt", "bgra", "-s", "1920x1080", "-r", "30", "-i", raw, "-an", "-c:v", "libx264",
                                "-preset", "veryfast", "-profile:v", "baseline", "-b:v", "6M", "-g", "60",
                                "-pix_fmt", "yuv420p", "-f", "flv", server.url() + "/tool"});
        // Waits up to 10 minutes and needs no running event loop. On a timeout or a non-zero exit
        // code, tool stays 0.
        if (ffmpeg.waitForFinished(600000) && ffmpeg.exitCode() == 0)
            tool = count / std::chrono::duration<double>(Clock::now() - t0).count();
        else
            std::printf("  the ffmpeg tool failed: %s\n", ffmpeg.readAllStandardError().constData());
    }
    // For example, 270 fps against the tool's 300 gives 0.90, just meeting the goal. A tool figure
    // of 0 prints a ratio of 0 instead of dividing by it.
    std::printf("H.264 1080p, 6 Mbit/s, published as fast as it goes: ours %.1f fps, ffmpeg tool %.1f fps, ratio %.2f "
                "(goal >= 0.90)\n",
                ours, tool, tool > 0 ? ours / tool : 0.0);
    return 0;
}
