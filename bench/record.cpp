// Recording under load: Program plus four ISO inputs at 1080p30 for 20 s of show time,
// once in ProRes 422 and once in H.264, through the whole recording path (clock, Program
// renders, ISO pictures, sound, writer threads). Prints the frames written and dropped
// per file, the encode time per frame and the CPU time per second. Then the throughput
// of one ProRes 422 file against the ffmpeg tool's on the same frames, and of one H.264
// Program file against real time.
// Usage: bench_record [seconds]
#include "QueueScheduler.h"
#include "audio/AudioEngine.h"
#include "audio/NullAudioBackend.h"
#include "audiorouting/AudioRoutingManager.h"
#include "core/MemorySettings.h"
#include "core/Scheduler.h"
#include "core/SerialQueue.h"
#include "mixer/MixerState.h"
#include "model/FrameProvider.h"
#include "record/MovieWriter.h"
#include "record/RecordingManager.h"
#include "sources/AudioBufferQueues.h"
#include "sources/RecordableAudioSource.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace kalmo;

namespace {

using Clock = std::chrono::steady_clock;

// A network source: a picture and sound.
class BenchInput final : public InputSource, public FrameProvider, public RecordableAudioSource {
public:
    explicit BenchInput(const QString& name) : InputSource(QUuid::createUuid(), name, true) {}
    InputKind kind() const override { return InputKind::ndi; }
    bool hasAudio() const override { return true; }
    FramePtr currentFrame() const override {
        std::lock_guard lock(mutex_);
        return frame_;
    }
    void show(FramePtr f) {
        std::lock_guard lock(mutex_);
        frame_ = std::move(f);
    }
    AudioBufferPtr latestAudioBuffer() const override { return queues.latest(); }
    std::vector<AudioBufferPtr> drainAudioBuffers(AudioConsumer c) override { return queues.drain(c); }
    AudioBufferQueues queues;

private:
    mutable std::mutex mutex_;
    FramePtr frame_;
};

// Camera-like pictures: a gradient with a moving bright box and a little grain.
std::vector<FramePtr> makeFrames(int count, int w, int h, unsigned seed) {
    std::vector<FramePtr> frames;
    for (int n = 0; n < count; ++n) {
        auto f = Frame::create(PixelFormat::BGRA, w, h);
        unsigned state = seed * 7919u + static_cast<unsigned>(n) * 104729u;
        const int boxX = (n * 37) % (w - 200), boxY = (n * 23) % (h - 200);
        for (int y = 0; y < h; ++y) {
            uint8_t* row = f->data() + static_cast<std::ptrdiff_t>(y) * f->stride();
            for (int x = 0; x < w; ++x) {
                state = state * 1103515245u + 12345u;
                const int grain = static_cast<int>((state >> 16) & 7) - 4;
                const bool box = x >= boxX && x < boxX + 200 && y >= boxY && y < boxY + 200;
                const int r = box ? 240 : x * 255 / w, g = box ? 230 : y * 255 / h, b = box ? 40 : 128 + (seed * 40) % 100;
                row[4 * x + 0] = static_cast<uint8_t>(std::clamp(b + grain, 0, 255));
                row[4 * x + 1] = static_cast<uint8_t>(std::clamp(g + grain, 0, 255));
                row[4 * x + 2] = static_cast<uint8_t>(std::clamp(r + grain, 0, 255));
                row[4 * x + 3] = 255;
            }
        }
        frames.push_back(std::move(f));
    }
    return frames;
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One recording of Program and four ISO inputs.
void recordShow(RecordingFormat format, double seconds, const std::vector<std::vector<FramePtr>>& pictures) {
    QTemporaryDir folder;
    QueueScheduler scheduler;
    MemorySettings settings;
    AudioEngine engine{std::make_unique<NullAudioBackend>()};
    std::unique_ptr<MixerState> mixer;
    std::unique_ptr<RecordingManager> manager;
    std::vector<std::shared_ptr<BenchInput>> inputs;
    scheduler.queue.sync([&] {
        mixer = std::make_unique<MixerState>(std::make_shared<AudioRoutingManager>(engine, scheduler), nullptr, scheduler, settings);
        mixer->setFrameRate(FrameRate::p30);
        for (int n = 0; n < 5; ++n) {
            auto input = std::make_shared<BenchInput>(QStringLiteral("Camera %1").arg(n + 1));
            input->show(pictures[static_cast<std::size_t>(n)][0]);
            mixer->addInput(std::make_shared<AnyInputSource>(input));
            inputs.push_back(input);
        }
        mixer->setProgramInputID(inputs[0]->id());
        manager = std::make_unique<RecordingManager>(scheduler, settings);
        manager->attach(mixer.get());
        manager->settings().setRecordingFolderURL(folder.path());
        manager->settings().setRecordingFormat(format);
        for (int n = 1; n < 5; ++n) manager->toggleISO(inputs[static_cast<std::size_t>(n)]->id());
    });

    // The sources: a new picture and 1/30 s of sound each, 30 times a second.
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        auto next = Clock::now();
        std::int64_t k = 0;
        while (feeding) {
            for (std::size_t n = 0; n < inputs.size(); ++n) {
                inputs[n]->show(pictures[n][static_cast<std::size_t>(k) % pictures[n].size()]);
                auto sound = AudioBuffer::make(48000, 2, 1600);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 1600; ++i)
                        sound->channel(c)[i] = 0.3f * static_cast<float>(std::sin((k * 1600 + i) * 2 * M_PI * 440 / 48000));
                inputs[n]->queues.append(sound);
            }
            ++k;
            next += std::chrono::microseconds(33333);
            std::this_thread::sleep_until(next);
        }
    });

    std::vector<std::shared_ptr<ChannelWriter>> writers;
    const double cpuBefore = cpuSeconds();
    const auto wallBefore = Clock::now();
    scheduler.queue.sync([&] { manager->startRecording(); });
    // The files' writers exist once their first frame arrived.
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    std::int64_t ticks = 0;
    scheduler.queue.sync([&] {
        ticks = manager->frameIndex();
        if (auto* p = manager->programRecorder(); p && p->writer()) writers.push_back(p->writer());
        for (std::size_t n = 1; n < inputs.size(); ++n)
            if (auto* r = manager->isoRecorder(inputs[n]->id()); r && r->writer()) writers.push_back(r->writer());
    });
    const auto stopAt = Clock::now();
    scheduler.queue.sync([&] { manager->stopRecording(); });
    const double stopSeconds = std::chrono::duration<double>(Clock::now() - stopAt).count();
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    const double cpu = cpuSeconds() - cpuBefore;
    feeding = false;
    feeder.join();

    std::printf("%s: Program + 4 ISOs, 1920x1080 at 30p, %.1f s (%lld frame periods)\n",
                labelOf(format).toUtf8().constData(), seconds, static_cast<long long>(ticks));
    const char* names[] = {"Program", "ISO 1", "ISO 2", "ISO 3", "ISO 4"};
    std::int64_t dropped = 0;
    for (std::size_t i = 0; i < writers.size(); ++i) {
        const auto& w = writers[i];
        dropped += w->framesDropped();
        std::printf("  %-8s %5lld frames written, %4lld dropped, encode %.2f ms per frame%s\n", names[i],
                    static_cast<long long>(w->framesWritten()), static_cast<long long>(w->framesDropped()),
                    w->framesWritten() ? 1000.0 * w->encodeSeconds() / static_cast<double>(w->framesWritten()) : 0.0,
                    w->hasFailed() ? " (failed)" : "");
    }
    std::printf("  frames dropped in all: %lld (goal for ProRes 422: 0)\n", static_cast<long long>(dropped));
    std::printf("  CPU time: %.2f s per second of wall time; stop took %.0f ms\n", cpu / wall, stopSeconds * 1000);
    scheduler.queue.sync([&] {
        manager.reset();
        mixer.reset();
    });
}

// Frames per second one MovieWriter reaches on `frames` frames, as fast as it can.
double writerThroughput(RecordingFormat format, const std::vector<FramePtr>& frames, int count, const QString& path) {
    MovieWriter writer;
    MovieSpec spec;
    spec.format = format;
    spec.width = 1920;
    spec.height = 1080;
    spec.frameDuration = MediaTime(1, 30);
    spec.videoBitRate = 7'464'960;
    if (!writer.open(path, spec)) {
        std::printf("  could not open %s: %s\n", path.toUtf8().constData(), writer.error().toUtf8().constData());
        return 0;
    }
    const auto t0 = Clock::now();
    for (int i = 0; i < count; ++i) writer.writeVideo(*frames[static_cast<std::size_t>(i) % frames.size()], i);
    writer.finish();
    return count / std::chrono::duration<double>(Clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    std::vector<std::vector<FramePtr>> pictures;
    for (unsigned n = 0; n < 5; ++n) pictures.push_back(makeFrames(30, 1920, 1080, n + 1));

    recordShow(RecordingFormat::proRes422, seconds, pictures);
    recordShow(RecordingFormat::h264, seconds, pictures);

    // The same 30 frames, 150 times in all, through our writer and through the ffmpeg tool.
    QTemporaryDir folder;
    const int count = 150;
    const QString raw = folder.filePath("frames.bgra");
    {
        QFile out(raw);
        out.open(QIODevice::WriteOnly);
        for (const auto& f : pictures[0])
            for (int y = 0; y < f->height(); ++y)
                out.write(reinterpret_cast<const char*>(f->data() + static_cast<std::ptrdiff_t>(y) * f->stride()),
                          f->width() * 4);
    }
    const double ours = writerThroughput(RecordingFormat::proRes422, pictures[0], count, folder.filePath("ours.mov"));
    double tool = 0;
    {
        QProcess ffmpeg;
        const auto t0 = Clock::now();
        ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-stream_loop", QString::number(count / 30 - 1), "-f", "rawvideo",
                                "-pix_fmt", "bgra", "-s", "1920x1080", "-r", "30", "-i", raw, "-c:v", "prores_ks",
                                "-profile:v", "2", "-pix_fmt", "yuv422p10le", folder.filePath("tool.mov")});
        if (ffmpeg.waitForFinished(600000) && ffmpeg.exitCode() == 0)
            tool = count / std::chrono::duration<double>(Clock::now() - t0).count();
        else
            std::printf("  the ffmpeg tool failed: %s\n", ffmpeg.readAllStandardError().constData());
    }
    std::printf("ProRes 422, one 1080p file as fast as it goes: ours %.1f fps, ffmpeg tool %.1f fps, ratio %.2f "
                "(goal >= 0.90)\n",
                ours, tool, tool > 0 ? ours / tool : 0.0);
    const double h264 = writerThroughput(RecordingFormat::h264, pictures[0], count, folder.filePath("h264.mp4"));
    std::printf("H.264, one 1080p Program file as fast as it goes: %.1f fps, %.2fx real time at 30p (goal >= 2)\n",
                h264, h264 / 30.0);
    return 0;
}
