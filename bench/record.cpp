// Recording under load: Program plus four ISO inputs at 1080p30 for 20 s of show time,
// once in ProRes 422 and once in H.264, through the whole recording path (clock, Program
// renders, ISO pictures, sound, writer threads). Prints the frames written and dropped
// per file, the encode time per frame and the CPU cores used. Beside it, five files
// written in parallel as fast as they go, by our writers and by five ffmpeg tools with
// the same encoder and settings on the same frames, and the ratio of the two. Then one
// ProRes 422 file and one H.264 file as fast as they go, the picture conversion before
// the encoder (our loops against libswscale), what finishing a two-minute file and the
// index of a one-hour file cost, and a split recording's frames over its parts.
// Last, ordinary moving pictures (a fractal zoom, a test pattern with grain; 20 s at the
// Standard rate of 720p and of 1080p) in H.264 through the files' own encoder set-up:
// what share of its rate each file takes, and its PSNR against the same encode without
// a rate buffer.
// With --threads, the files' video encoders run the threads given instead of the plan's
// (for the rate, each count in turn); --speed times one file of each picture size with each.
// Usage: bench_record [seconds] | --split
//        | --rate [h264] [h265] [buffer, as seconds[xpeak] ...] [--threads N[s],...]
//        | --speed [h264] [h265] [--threads N[s],...] [--rounds R]
#include "BenchSources.h"
#include "ProcessCpu.h"
#include "QueueScheduler.h"
#include "RecordingRig.h"
#include "core/LiveThreadPriority.h"
#include "audio/AudioEngine.h"
#include "audio/NullAudioBackend.h"
#include "audiorouting/AudioRoutingManager.h"
#include "core/MemorySettings.h"
#include "core/Scheduler.h"
#include "core/SerialQueue.h"
#include "mixer/MixerState.h"
#include "model/FrameProvider.h"
#include "record/EncoderThreadPlan.h"
#include "record/MovieWriter.h"
#include "record/RecordingBitrateTier.h"
#include "record/RecordingManager.h"
#include "render/EncoderInputConverter.h"
#include "sources/AudioBufferQueues.h"
#include "sources/RecordableAudioSource.h"

#include <algorithm>
#include <string>
#include <QCoreApplication>
#include <QFileInfo>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <sys/resource.h>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

using namespace kalmo;

namespace {

using Clock = std::chrono::steady_clock;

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
    RecordingRig rig(scheduler, pictures, folder.path(), format);
    auto& manager = rig.manager;
    const auto& inputs = rig.inputs;
    std::optional<Feeder> feeder(std::in_place, inputs, pictures);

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
    feeder.reset();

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
    std::printf("  frames dropped in all: %lld (goal 0)\n", static_cast<long long>(dropped));
    std::printf("  CPU cores used: %.2f; stop took %.0f ms\n", cpu / wall, stopSeconds * 1000);
}

MovieSpec spec1080(RecordingFormat format) {
    MovieSpec spec;
    spec.format = format;
    spec.width = 1920;
    spec.height = 1080;
    spec.frameDuration = MediaTime(1, 30);
    spec.videoBitRate = 7'464'960;
    return spec;
}

// Frames per second one MovieWriter reaches on `frames` frames, as fast as it can.
double writerThroughput(RecordingFormat format, const std::vector<FramePtr>& frames, int count, const QString& path) {
    MovieWriter writer;
    if (!writer.open(path, spec1080(format))) {
        std::printf("  could not open %s: %s\n", path.toUtf8().constData(), writer.error().toUtf8().constData());
        return 0;
    }
    return writeAsFastAsItGoes(writer, frames, count);
}

// The ffmpeg tool's arguments for the encoder and settings of our writer.
QStringList toolEncoderArgs(RecordingFormat format) {
    if (format == RecordingFormat::h264)
        return {"-c:v", "libx264", "-preset", "superfast", "-profile:v", "high", "-b:v", "7464960", "-pix_fmt",
                "yuv420p", "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"};
    return {"-c:v", "prores_aw", "-profile:v", "2", "-pix_fmt", "yuv422p10le", "-color_primaries", "bt709",
            "-color_trc", "bt709", "-colorspace", "bt709"};
}

// Five files at once, each `count` frames of its own pictures as fast as it goes: the
// mean frames per second of one file, by our writers (sharing the cores by the plan)
// and by five ffmpeg tools.
void fiveInParallel(RecordingFormat format, const std::vector<std::vector<FramePtr>>& pictures,
                    const std::vector<QString>& raws, int count, const QTemporaryDir& folder) {
    const QString ext = recordingFileExtension(format);
    std::vector<double> ours(5, 0.0);
    const double cpuBefore = cpuSeconds();
    const auto wallBefore = Clock::now();
    {
        auto share = EncoderThreadPlan::reserve(5);
        std::vector<std::thread> threads;
        for (int n = 0; n < 5; ++n)
            threads.emplace_back([&, n] {
                ours[static_cast<std::size_t>(n)] =
                    writerThroughput(format, pictures[static_cast<std::size_t>(n)], count,
                                     folder.filePath(QStringLiteral("ours%1.%2").arg(n).arg(ext)));
            });
        for (auto& t : threads) t.join();
    }
    const double oursCores = (cpuSeconds() - cpuBefore) / std::chrono::duration<double>(Clock::now() - wallBefore).count();
    std::vector<double> tool(5, 0.0);
    {
        std::vector<std::unique_ptr<QProcess>> tools;
        const auto t0 = Clock::now();
        for (int n = 0; n < 5; ++n) {
            auto p = std::make_unique<QProcess>();
            QStringList args{"-v", "error", "-y", "-stream_loop", QString::number(count / 30 - 1), "-f", "rawvideo",
                             "-pix_fmt", "bgra", "-s", "1920x1080", "-r", "30", "-i", raws[static_cast<std::size_t>(n)]};
            args << toolEncoderArgs(format) << folder.filePath(QStringLiteral("tool%1.%2").arg(n).arg(ext));
            p->start("ffmpeg", args);
            tools.push_back(std::move(p));
        }
        for (int n = 0; n < 5; ++n) {
            auto& p = tools[static_cast<std::size_t>(n)];
            if (p->waitForFinished(600000) && p->exitCode() == 0)
                tool[static_cast<std::size_t>(n)] = count / std::chrono::duration<double>(Clock::now() - t0).count();
            else
                std::printf("  the ffmpeg tool failed: %s\n", p->readAllStandardError().constData());
        }
    }
    double oursMean = 0, toolMean = 0;
    for (int n = 0; n < 5; ++n) {
        oursMean += ours[static_cast<std::size_t>(n)] / 5;
        toolMean += tool[static_cast<std::size_t>(n)] / 5;
    }
    const auto threads =
        EncoderThreadPlan::plan(5, static_cast<int>(std::thread::hardware_concurrency()), 1920, 1080, format, 30);
    std::printf("%s, 5 files in parallel as fast as they go: ours %.1f fps each (%d encoder threads each, %.1f cores "
                "used), ffmpeg tool %.1f fps each, ratio %.2f (goal >= 0.90)\n",
                labelOf(format).toUtf8().constData(), oursMean, threads.encoder, oursCores, toolMean,
                toolMean > 0 ? oursMean / toolMean : 0.0);
}

// Milliseconds one 1080p picture takes to convert from BGRA, by our loops and by
// libswscale (as the writer set it up before), on one thread.
void conversionSideBySide(const FramePtr& frame) {
    struct Layout {
        const char* name;
        EncoderPictureLayout ours;
        AVPixelFormat theirs;
    };
    const int rounds = 100;
    for (const Layout& l : {Layout{"yuv422p10 (ProRes 422)", EncoderPictureLayout::yuv422p10, AV_PIX_FMT_YUV422P10LE},
                            Layout{"yuva444p10 (ProRes 4444)", EncoderPictureLayout::yuva444p10, AV_PIX_FMT_YUVA444P10LE},
                            Layout{"yuv420p (H.264, H.265, HX)", EncoderPictureLayout::yuv420p, AV_PIX_FMT_YUV420P}}) {
        AVFrame* out = av_frame_alloc();
        out->format = l.theirs;
        out->width = 1920;
        out->height = 1080;
        av_frame_get_buffer(out, 0);
        EncoderInputConverter converter(1);
        auto t0 = Clock::now();
        for (int i = 0; i < rounds; ++i) converter.convert(*frame, l.ours, 1920, 1080, out->data, out->linesize);
        const double ours = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / rounds;
        SwsContext* sws = sws_alloc_context();
        av_opt_set_int(sws, "srcw", 1920, 0);
        av_opt_set_int(sws, "srch", 1080, 0);
        av_opt_set_int(sws, "src_format", AV_PIX_FMT_BGRA, 0);
        av_opt_set_int(sws, "dstw", 1920, 0);
        av_opt_set_int(sws, "dsth", 1080, 0);
        av_opt_set_int(sws, "dst_format", l.theirs, 0);
        av_opt_set_int(sws, "sws_flags", SWS_BICUBIC, 0);
        av_opt_set_int(sws, "threads", 1, 0);
        double theirs = 0;
        if (sws_init_context(sws, nullptr, nullptr) >= 0) {
            const std::uint8_t* source[4] = {frame->data(), nullptr, nullptr, nullptr};
            const int stride[4] = {frame->stride(), 0, 0, 0};
            t0 = Clock::now();
            for (int i = 0; i < rounds; ++i) sws_scale(sws, source, stride, 0, 1080, out->data, out->linesize);
            theirs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / rounds;
        }
        sws_freeContext(sws);
        av_frame_free(&out);
        std::printf("Conversion to %s, one 1080p picture on one thread: ours %.2f ms, libswscale %.2f ms\n", l.name,
                    ours, theirs);
    }
}

// The bytes of the last top-level box of a movie file: its index, once finished in place.
std::int64_t lastBoxBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    std::int64_t at = 0, last = 0;
    while (at + 8 <= file.size()) {
        file.seek(at);
        const QByteArray head = file.read(16);
        std::uint64_t size = 0;
        for (int i = 0; i < 4; ++i) size = (size << 8) | static_cast<std::uint8_t>(head[i]);
        if (size == 1)
            for (int i = 8; i < 16; ++i) size = (size << 8) | static_cast<std::uint8_t>(head[i]);
        if (size < 8) break;
        last = static_cast<std::int64_t>(size);
        at += last;
    }
    return last;
}

// A file of `seconds` at 30p with sound, written as fast as it goes; then how long
// finish() takes (draining the encoders and writing the index after the media) and
// what it writes besides the media.
void timeFinish(RecordingFormat format, MovieSpec spec, const std::vector<FramePtr>& frames, double seconds,
                const QTemporaryDir& folder, const char* what) {
    const QString path = folder.filePath(QStringLiteral("finish.%1").arg(recordingFileExtension(format)));
    spec.format = format;
    spec.audio = MovieWriter::audioTrackFor(format, MovieAudioFormat{48000, 2});
    MovieWriter writer;
    if (!writer.open(path, spec)) return;
    const auto count = static_cast<std::int64_t>(seconds * 30);
    auto sound = AudioBuffer::make(48000, 2, 1600);
    for (std::int64_t i = 0; i < count; ++i) {
        writer.writeVideo(*frames[static_cast<std::size_t>(i) % frames.size()], i);
        writer.writeAudio(sound, i * 1600);
    }
    const auto t0 = Clock::now();
    const bool completed = writer.finish();
    const double spent = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("finishing %s %s file: %.2f s, %.2f MB written besides the media%s%s\n", what,
                labelOf(format).toUtf8().constData(), spent, static_cast<double>(lastBoxBytes(path)) / 1e6,
                completed ? "" : " (failed)",
                writer.keptInFragments().isEmpty() ? "" : " (kept in fragments)");
    QFile::remove(path);
}

// Program and four ISOs in H.264, split into parts of 10 s, for 40 s: every frame
// period of the recording should be in one part or the next.
void splitShow(double seconds, const std::vector<std::vector<FramePtr>>& pictures) {
    constexpr double splitSeconds = 10;
    QTemporaryDir folder;
    QueueScheduler scheduler;
    RecordingRig rig(scheduler, pictures, folder.path(), RecordingFormat::h264);
    auto& manager = rig.manager;
    const auto& inputs = rig.inputs;
    std::optional<Feeder> feeder(std::in_place, inputs, pictures);
    scheduler.queue.sync([&] {
        manager->settings().setRecordSplitEnabled(true);
        manager->startRecording();
        manager->setRecordingSplitSecondsForTesting(splitSeconds);
    });
    // Where each channel's first picture lies on the recording's timeline.
    std::vector<std::int64_t> first(inputs.size(), -1);
    const auto channel = [&](std::size_t n) {
        return n == 0 ? manager->programRecorder() : manager->isoRecorder(inputs[n]->id());
    };
    const auto begun = Clock::now();
    while (std::count(first.begin(), first.end(), -1) > 0 && Clock::now() - begun < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        scheduler.queue.sync([&] {
            for (std::size_t n = 0; n < inputs.size(); ++n)
                if (auto* r = channel(n); r && first[n] < 0 && r->firstFrameTime())
                    first[n] = std::llround(r->firstFrameTime()->seconds() * 30);
        });
    }
    std::this_thread::sleep_until(begun + std::chrono::duration<double>(seconds));
    std::int64_t last = 0, parts = 0;
    scheduler.queue.sync([&] {
        // The files owe every period that began at least half a period before Stop.
        last = static_cast<std::int64_t>(std::floor(manager->clockNow() * 30 - 0.5));
        parts = manager->currentRecordingPart();
        manager->stopRecording();
    });
    feeder.reset();
    scheduler.queue.sync([&] { manager->waitForWriters(60); });
    const QStringList files = QDir(folder.path()).entryList(QDir::Files, QDir::Name);
    const char* names[] = {"Program", "Camera 2", "Camera 3", "Camera 4", "Camera 5"};
    std::int64_t lost = 0;
    std::printf("Program + 4 ISOs in H.264, split after 10 s, %.0f s (%lld parts):\n", seconds,
                static_cast<long long>(parts));
    for (std::size_t n = 0; n < inputs.size(); ++n) {
        std::int64_t frames = 0;
        QStringList detail;
        std::int64_t partNumber = 0;
        for (const QString& f : files) {
            if (!f.startsWith(QString::fromUtf8(names[n]) + " ")) continue;
            ++partNumber;
            QProcess probe;
            probe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of",
                                    "csv=p=0", folder.filePath(f)});
            probe.waitForFinished(60000);
            std::vector<double> times;
            for (const QByteArray& line : probe.readAllStandardOutput().split('\n'))
                if (!line.trimmed().isEmpty()) times.push_back(line.trimmed().toDouble());
            std::sort(times.begin(), times.end());
            // Only the periods Stop owes count: a picture of the period Stop came in
            // early is one the files may hold, not one that makes up for a lost one.
            const std::int64_t partStart =
                partNumber == 1 ? first[n] : std::llround((partNumber - 1) * splitSeconds * 30);
            frames += std::count_if(times.begin(), times.end(),
                                    [&](double t) { return partStart + std::llround(t * 30) <= last; });
            // Each part's first and last picture on its own timeline, and its gaps.
            QString part = QStringLiteral("%1 (%2 to %3 s").arg(times.size()).arg(times.empty() ? 0 : times.front(), 0, 'f', 2).arg(times.empty() ? 0 : times.back(), 0, 'f', 2);
            for (std::size_t i = 1; i < times.size(); ++i)
                if (times[i] - times[i - 1] > 1.5 / 30) part += QStringLiteral(", gap at %1 s").arg(times[i - 1], 0, 'f', 2);
            detail << part + ")";
        }
        const std::int64_t periods = first[n] >= 0 ? last - first[n] + 1 : 0;
        lost += std::max<std::int64_t>(0, periods - frames);
        std::printf("  %-8s %5lld frames in its parts of %5lld frame periods: %s\n", names[n],
                    static_cast<long long>(frames), static_cast<long long>(periods),
                    detail.join(QStringLiteral(", ")).toUtf8().constData());
    }
    std::printf("  frames dropped in all: %lld (goal 0)\n", static_cast<long long>(lost));
}


// The threads a file's video encoder runs, as asked for on the command line: a count
// (each thread encoding pictures of its own) with "s" for sliced threads (each a slice
// of every picture); none: the plan's own.
struct EncoderThreads {
    std::optional<int> count;
    bool sliced = false;
    QString name() const {
        if (!count) return QStringLiteral("the plan's threads");
        return QStringLiteral("%1 %2thread%3").arg(*count).arg(sliced ? "sliced " : "").arg(*count == 1 ? "" : "s");
    }
    void apply() const { MovieWriter::setFileEncoderThreadsForComparing(count, sliced); }
};

// "1,2,4,8s": the counts in turn; empty or unreadable items are left out.
std::vector<EncoderThreads> threadChoices(const std::string& list) {
    std::vector<EncoderThreads> choices;
    for (const QString& item : QString::fromStdString(list).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const bool sliced = item.endsWith(QLatin1Char('s'));
        bool ok = false;
        const int n = (sliced ? item.chopped(1) : item).toInt(&ok);
        if (ok && n > 0) choices.push_back({n, sliced});
    }
    return choices;
}

// The rate-kept cases: ordinary moving pictures encoded through the files' own
// encoder set-up, once with the files' rate buffer (or the buffers asked for) and once
// without one, each against the source.
struct RateCase {
    const char* name;
    // The ffmpeg tool's lavfi source, with %1 for its size.
    const char* source;
};

// The case's 20 s made with the ffmpeg tool and kept losslessly in the files' own
// layout (BT.709 4:2:0, limited range), so that what an encode loses reads against it.
bool makeRateClip(const RateCase& c, int width, int height, double seconds, const QString& path) {
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                            QString::fromUtf8(c.source).arg(QStringLiteral("%1x%2").arg(width).arg(height)), "-t",
                            QString::number(seconds), "-vf", "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p",
                            "-c:v", "libx264", "-qp", "0", "-preset", "ultrafast", path});
    if (!ffmpeg.waitForFinished(1800000) || ffmpeg.exitCode() != 0) {
        std::printf("  the ffmpeg tool could not make %s: %s\n", c.name, ffmpeg.readAllStandardError().constData());
        return false;
    }
    return true;
}

// A clip's pictures one after another as BGRA, as the files get them, converted back
// with the colours it was made with.
class ClipPictures {
public:
    explicit ClipPictures(const QString& clip) {
        const QString command = QStringLiteral("ffmpeg -v error -i '%1' -vf "
                                               "scale=in_color_matrix=bt709:in_range=tv,format=bgra -f rawvideo -")
                                    .arg(clip);
        pipe_ = popen(command.toUtf8().constData(), "r");
    }
    ~ClipPictures() {
        if (pipe_) pclose(pipe_);
    }
    ClipPictures(const ClipPictures&) = delete;
    ClipPictures& operator=(const ClipPictures&) = delete;
    // The next picture into `into` (of the clip's size); false at the end.
    bool next(Frame& into) {
        if (!pipe_) return false;
        const auto rowBytes = static_cast<std::size_t>(into.width()) * 4;
        for (int y = 0; y < into.height(); ++y) {
            std::uint8_t* row = into.data() + static_cast<std::ptrdiff_t>(y) * into.stride();
            if (std::fread(row, 1, rowBytes, pipe_) != rowBytes) return false;
        }
        return true;
    }

private:
    FILE* pipe_ = nullptr;
};

struct RateEncode {
    bool ok = false;
    double bytes = 0;  // of the pictures alone
    double psnr = 0;   // against the source, all planes
};

// A rate buffer to compare: seconds of the rate (0: none), filled at up to `peak`
// times the rate.
struct RateBuffer {
    double seconds = 0;
    double peak = 1;
};

// `clip` encoded by a file's writer with `buffer` (nullopt: the files' own).
RateEncode encodeRateClip(const QString& clip, const MovieSpec& spec, std::optional<RateBuffer> buffer,
                          const QString& path) {
    RateEncode result;
    if (buffer) MovieWriter::setFileRateBufferForComparing(buffer->seconds, buffer->peak);
    MovieWriter writer;
    const bool opened = writer.open(path, spec);
    MovieWriter::setFileRateBufferForComparing(std::nullopt);
    if (!opened) {
        std::printf("  could not open %s: %s\n", path.toUtf8().constData(), writer.error().toUtf8().constData());
        return result;
    }
    ClipPictures source(clip);
    auto frame = Frame::create(PixelFormat::BGRA, spec.width, spec.height);
    for (std::int64_t n = 0; source.next(*frame); ++n) writer.writeVideo(*frame, n);
    if (!writer.finish()) {
        std::printf("  could not finish %s: %s\n", path.toUtf8().constData(), writer.error().toUtf8().constData());
        return result;
    }
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=size", "-of", "csv=p=0", path});
    probe.waitForFinished(600000);
    for (const QByteArray& line : probe.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty()) result.bytes += line.trimmed().toDouble();
    QProcess psnr;
    // Picture by picture, in order: the two files' own times round differently.
    psnr.start("ffmpeg", {"-v", "info", "-nostats", "-i", path, "-i", clip, "-lavfi",
                          "[0:v]settb=1/30,setpts=N[a];[1:v]settb=1/30,setpts=N[b];[a][b]psnr", "-f", "null", "-"});
    psnr.waitForFinished(1800000);
    const QString text = QString::fromUtf8(psnr.readAllStandardError());
    const qsizetype at = text.lastIndexOf(QLatin1String("average:"));
    if (at < 0) {
        std::printf("  no PSNR for %s\n", path.toUtf8().constData());
        return result;
    }
    result.psnr = text.mid(at + 8).section(QLatin1Char(' '), 0, 0).toDouble();
    result.ok = true;
    QFile::remove(path);
    return result;
}

// Each case at the Standard rate of 720p and of 1080p at 30p for 20 s: the file's
// pictures against the rate (P %) and their PSNR against the same encode without a
// buffer (D dB). `buffers` are the buffers measured; empty: the files' own.
void rateKept(const std::vector<RecordingFormat>& formats, const std::vector<RateBuffer>& buffers,
              const std::vector<EncoderThreads>& threads) {
    constexpr double seconds = 20;
    const RateCase cases[] = {
        // The whole set zoomed into 30 times over the 20 s, towards detail at its edge.
        {"fractal zoom", "mandelbrot=size=%1:rate=30:maxiter=256"},
        // The test pattern's moving parts under a fine grain that changes every frame.
        {"test pattern with grain", "testsrc2=size=%1:rate=30,noise=alls=6:allf=t+u:all_seed=5"},
    };
    QTemporaryDir folder;
    for (const auto& [width, height] : {std::pair{1280, 720}, std::pair{1920, 1080}})
        for (const RateCase& c : cases) {
            const QString clip = folder.filePath("source.mkv");
            if (!makeRateClip(c, width, height, seconds, clip)) continue;
            for (const RecordingFormat format : formats) {
                for (const EncoderThreads& choice : threads.empty() ? std::vector<EncoderThreads>{{}} : threads) {
                    choice.apply();
                    const QString ext = recordingFileExtension(format);
                    MovieSpec spec;
                    spec.format = format;
                    spec.width = width;
                    spec.height = height;
                    spec.frameDuration = MediaTime(1, 30);
                    spec.videoBitRate = static_cast<std::int64_t>(width * height *
                                                                  bitrateFactor(RecordingBitrateTier::standard) * 30.0);
                    const double rateBytes = static_cast<double>(spec.videoBitRate) / 8 * seconds;
                    const RateEncode free = encodeRateClip(clip, spec, RateBuffer{}, folder.filePath("free." + ext));
                    if (!free.ok) continue;
                    const QString name = QStringLiteral("%1 %2p %3 at %4 Mbit/s%5")
                                             .arg(labelOf(format))
                                             .arg(height)
                                             .arg(QString::fromUtf8(c.name))
                                             .arg(static_cast<double>(spec.videoBitRate) / 1e6, 0, 'f', 2)
                                             .arg(choice.count ? QStringLiteral(", ") + choice.name() : QString());
                    std::printf("  %s without a buffer: %.1f %% of the rate, PSNR %.2f dB\n", name.toUtf8().constData(),
                                100 * free.bytes / rateBytes, free.psnr);
                    std::vector<std::optional<RateBuffer>> compared(buffers.begin(), buffers.end());
                    if (compared.empty()) compared.emplace_back();
                    for (const std::optional<RateBuffer>& buffer : compared) {
                        const RateEncode kept = encodeRateClip(clip, spec, buffer, folder.filePath("kept." + ext));
                        if (!kept.ok) continue;
                        const QString which = !buffer ? QString()
                                              : QStringLiteral(", buffer %1 s at up to %2 times the rate")
                                                    .arg(buffer->seconds, 0, 'f', 3)
                                                    .arg(buffer->peak);
                        std::printf("rate kept: %s%s: %.1f %% of the rate, %+.2f dB against no buffer\n",
                                    name.toUtf8().constData(), which.toUtf8().constData(), 100 * kept.bytes / rateBytes,
                                    kept.psnr - free.psnr);
                    }
                }
            }
            QFile::remove(clip);
        }
    EncoderThreads{}.apply();
    std::printf("goals: 95 <= P <= 105 and D >= -0.35 on every line\n");
}

// How fast one H.264 or H.265 file encodes with each of `threads`, at 1920 x 1080,
// 3840 x 2160 and 7680 x 2160 (two 4K pictures side by side): the fractal zoom's first
// 150 pictures at 1080p (40 at 3840 x 2160, three times over; 20 at 7680 x 2160, three
// times over: 1.3 GB each), held in memory, written by a file's writer as fast as it goes,
// finishing included. The choices take turns, `rounds` times over, so that a change in
// the machine's load falls on each alike; the median, least and most pictures a second
// of each, and the cores it kept busy.
void encodingSpeed(const std::vector<RecordingFormat>& formats, const std::vector<EncoderThreads>& threads,
                   int rounds) {
    struct Size {
        int width, height, held, written;
    };
    const std::vector<EncoderThreads> choices = threads.empty() ? std::vector<EncoderThreads>{{}} : threads;
    std::printf("load average at the start: %.1f\n", loadAverage());
    for (const Size& size : {Size{1920, 1080, 150, 150}, Size{3840, 2160, 40, 120}, Size{7680, 2160, 20, 60}}) {
        QTemporaryDir folder;
        const QString clip = folder.filePath("source.mkv");
        const RateCase fractal{"fractal zoom", "mandelbrot=size=%1:rate=30:maxiter=256"};
        if (!makeRateClip(fractal, size.width, size.height, size.held / 30.0, clip)) return;
        std::vector<FramePtr> pictures;
        {
            ClipPictures source(clip);
            for (auto frame = Frame::create(PixelFormat::BGRA, size.width, size.height);
                 static_cast<int>(pictures.size()) < size.held && source.next(*frame);
                 frame = Frame::create(PixelFormat::BGRA, size.width, size.height))
                pictures.push_back(frame);
        }
        QFile::remove(clip);
        if (pictures.empty()) return;
        for (const RecordingFormat format : formats) {
            MovieSpec spec;
            spec.format = format;
            spec.width = size.width;
            spec.height = size.height;
            spec.frameDuration = MediaTime(1, 30);
            spec.videoBitRate = static_cast<std::int64_t>(size.width * size.height *
                                                          bitrateFactor(RecordingBitrateTier::standard) * 30.0);
            std::vector<std::vector<double>> speeds(choices.size()), cores(choices.size());
            for (int round = 0; round < rounds; ++round)
                for (std::size_t i = 0; i < choices.size(); ++i) {
                    choices[i].apply();
                    MovieWriter writer;
                    const bool opened = writer.open(folder.filePath("speed." + recordingFileExtension(format)), spec);
                    EncoderThreads{}.apply();
                    if (!opened) {
                        std::printf("  could not open a file: %s\n", writer.error().toUtf8().constData());
                        return;
                    }
                    const double cpuBefore = cpuSeconds();
                    const auto wallBefore = Clock::now();
                    const double fps = writeAsFastAsItGoes(writer, pictures, size.written);
                    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
                    speeds[i].push_back(fps);
                    cores[i].push_back((cpuSeconds() - cpuBefore) / wall);
                    QFile::remove(writer.path());
                }
            const auto median = [](std::vector<double> v) {
                std::sort(v.begin(), v.end());
                return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
            };
            for (std::size_t i = 0; i < choices.size(); ++i) {
                const auto [least, most] = std::minmax_element(speeds[i].begin(), speeds[i].end());
                std::printf("speed: %s %dx%d fractal zoom, %s: %.1f fps (%.1f to %.1f over %d rounds), %.1f cores "
                            "busy\n",
                            labelOf(format).toUtf8().constData(), size.width, size.height,
                            choices[i].name().toUtf8().constData(), median(speeds[i]), *least, *most, rounds,
                            median(cores[i]));
            }
        }
    }
    std::printf("load average now: %.1f\n", loadAverage());
}

} // namespace

int main(int argc, char** argv) {
    // As the program: its live threads run first, in the real-time policy where granted.
    LiveThreadPriority::allowRealTime();
    LiveThreadPriority::raise();
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool splitOnly = argc > 1 && std::string(argv[1]) == "--split";
    if (argc > 1 && (std::string(argv[1]) == "--rate" || std::string(argv[1]) == "--speed")) {
        // The rate-kept cases alone, or the encoding speed, in the formats named (H.264
        // if none), with the buffers given or else the files' own, and the encoder
        // threads given or else the plan's.
        std::vector<RecordingFormat> formats;
        std::vector<RateBuffer> buffers;
        std::vector<EncoderThreads> threads;
        int rounds = 5;
        for (int i = 2; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--threads" && i + 1 < argc)
                threads = threadChoices(argv[++i]);
            else if (arg == "--rounds" && i + 1 < argc)
                rounds = std::clamp(std::atoi(argv[++i]), 1, 100);
            else if (arg == "h264" || arg == "h265")
                formats.push_back(arg == "h264" ? RecordingFormat::h264 : RecordingFormat::h265);
            else {
                // Seconds, and after an x the peak in times the rate: 0.5x1.5
                const auto x = arg.find('x');
                buffers.push_back({std::max(0.0, std::atof(arg.substr(0, x).c_str())),
                                   x == std::string::npos ? 1.0 : std::max(1.0, std::atof(arg.substr(x + 1).c_str()))});
            }
        }
        if (formats.empty()) formats.push_back(RecordingFormat::h264);
        if (std::string(argv[1]) == "--speed")
            encodingSpeed(formats, threads, rounds);
        else
            rateKept(formats, buffers, threads);
        return 0;
    }
    const double seconds = argc > 1 && !splitOnly ? std::atof(argv[1]) : 20.0;
    std::vector<std::vector<FramePtr>> pictures;
    for (unsigned n = 0; n < 5; ++n) pictures.push_back(makeFrames(30, 1920, 1080, n + 1));
    if (splitOnly) {
        splitShow(40, pictures);
        return 0;
    }

    recordShow(RecordingFormat::proRes422, seconds, pictures);
    recordShow(RecordingFormat::h264, seconds, pictures);

    QTemporaryDir folder;
    const int count = 150;
    std::vector<QString> raws;
    for (int n = 0; n < 5; ++n) {
        raws.push_back(folder.filePath(QStringLiteral("frames%1.bgra").arg(n)));
        writeRawFrames(raws.back(), pictures[static_cast<std::size_t>(n)]);
    }
    fiveInParallel(RecordingFormat::proRes422, pictures, raws, count, folder);
    fiveInParallel(RecordingFormat::h264, pictures, raws, count, folder);

    // One file alone, on every core.
    const double ours = writerThroughput(RecordingFormat::proRes422, pictures[0], count, folder.filePath("ours.mov"));
    double tool = 0;
    {
        QProcess ffmpeg;
        const auto t0 = Clock::now();
        QStringList args{"-v", "error", "-y", "-stream_loop", QString::number(count / 30 - 1), "-f", "rawvideo",
                         "-pix_fmt", "bgra", "-s", "1920x1080", "-r", "30", "-i", raws[0]};
        args << toolEncoderArgs(RecordingFormat::proRes422) << folder.filePath("tool.mov");
        ffmpeg.start("ffmpeg", args);
        if (ffmpeg.waitForFinished(600000) && ffmpeg.exitCode() == 0)
            tool = count / std::chrono::duration<double>(Clock::now() - t0).count();
        else
            std::printf("  the ffmpeg tool failed: %s\n", ffmpeg.readAllStandardError().constData());
    }
    std::printf("ProRes 422, one 1080p file as fast as it goes: ours %.1f fps (goal >= 120), ffmpeg tool %.1f fps, "
                "ratio %.2f\n",
                ours, tool, tool > 0 ? ours / tool : 0.0);
    const double h264 = writerThroughput(RecordingFormat::h264, pictures[0], count, folder.filePath("h264.mp4"));
    std::printf("H.264, one 1080p Program file as fast as it goes: %.1f fps, %.2fx real time at 30p (goal >= 2)\n",
                h264, h264 / 30.0);
    conversionSideBySide(pictures[0][0]);
    for (RecordingFormat format : {RecordingFormat::proRes422, RecordingFormat::h264, RecordingFormat::h265})
        timeFinish(format, spec1080(format), pictures[0], 120, folder, "a 2-minute 1080p30");
    {
        // An hour of pictures and sound at 30p: 108,000 pictures and 168,750 blocks of
        // AAC in the index (small pictures: the index is what costs).
        MovieSpec small = spec1080(RecordingFormat::h264);
        small.width = 64;
        small.height = 36;
        std::vector<FramePtr> tiny{Frame::create(PixelFormat::BGRA, 64, 36)};
        timeFinish(RecordingFormat::h264, small, tiny, 3600, folder, "the index of a one-hour 1080p30");
    }
    splitShow(40, pictures);
    std::printf("The files' rate buffer on ordinary moving pictures:\n");
    rateKept({RecordingFormat::h264}, {}, {});
    return 0;
}
