// A whole show on this machine, in one process without a display, at the wall clock's
// pace, as the console wires it: two 1080p30 H.264 clips made here with the ffmpeg tool
// (one that flashes white and beeps once a second, on Program; a busy noise clip, on
// Preview), network outputs 1 to 4 on over NDI (1 and 3 show Program, 2 and 4 Preview)
// and received back as four NDI inputs armed for ISO, the stream to a private nginx
// (scripts/rtmp-server) pulled back with the ffmpeg tool, and Program plus the four
// ISO files recorded for `seconds`: once in H.264, once in ProRes 422.
//
// Both clips carry their frame number in a row of squares at the top left, so that a
// picture can be told from the one before it wherever it arrives.
//
// Per format it prints:
// - frames lost in all: N of M. M is the recording's wall time x 30 for each of the
//   five files and for the stream (the stream's part of the same span, placed on its
//   timeline from the moment its clock started). N counts the frame periods of that
//   span that hold no picture: from the video packets' times (ffprobe), each picture on
//   the period nearest to it; periods missing before the first picture, between two
//   (a gap of k periods counts k - 1) and after the last. K, "shown by the console", is
//   RecordingManager::frameLosses() after Stop (what the Record control keeps showing
//   then) plus what the stream's own frameLosses() (what the stream control says) grew
//   by over the span.
// - output renders skipped: S, the network outputs' "SKIPPED — previous render still
//   in flight" lines over the measured time: from 3 s before record start until every
//   file has finished after Stop (3 s at least).
// - longest gap on an output or the stream: G, the longest time one of the four NDI
//   inputs went without a picture that differs from the one before (taken when the
//   input publishes it on the main thread), and the longest step between two pictures'
//   times in the pulled stream; over the measured time.
// - worst beep minus flash: D, the largest of the flash-and-beep analysis of the Program
//   file, the two ISO files that carry Program (outputs 1 and 3) and the pulled stream,
//   each from its second second on.
// - cores used: C, the process's CPU time over the recording's wall time.
// and the detail behind each: every file's frames, gaps and repeated pictures, every
// input's pictures and gaps, the outputs' slow renders, and the CPU time per thread
// (named as the kernel keeps names, with the step of the show that started it). The
// load average at start and end says how busy the rest of the machine was.
//
// Beside busy programs (`--beside N`): N threads of another program at normal priority
// that each want a processor all the time, started before the show and ended after it
// (child processes of the benchmark); the same lines are printed for that run.
//
// With `--cut`, one run in H.264 only, whose Program cuts from the flash clip to the
// noise clip 10 s after Record and stays there; it prints the same lines and the size of
// the largest Program frame after the cut against the rate's average frame.
//
// `--rate-buffer B` gives the files a rate buffer of B seconds (`Np`: N periods at 30p,
// 0: none) in place of their own; with `--cut`, the cut run goes once with the files'
// own buffer and then once with B, side by side.
//
// `--writers adaptive|background|nice=N|spare` schedules the files' writers another way,
// for comparing: in the background only while they keep up (the program's way), always
// in the background, at the normal policy with nice value N, or at the normal policy
// kept off two cores that stay for the live threads. The live threads are raised as the
// program raises them (the real-time policy where the system grants it, else a short
// slice); `--live slice` gives them only the short slice (as without the grant), `--live
// none` neither (every thread keeps the kernel's default slice), `--live nice=N` neither
// but sets every thread running before the recording at nice value N.
//
// Usage: bench_show [seconds] [--beside N] [--cut] [--rate-buffer B] [--writers POLICY]
//                   [--live slice|none|nice=N]   (60 s by default)
#include "ProcessCpu.h"
#include "record/AVSyncProbe.h"
#include "record/RecordTestSupport.h"
#include "record/StreamTestSupport.h"
#include "audio/AudioEngine.h"
#include "audio/NullAudioBackend.h"
#include "audiorouting/AudioRoutingManager.h"
#include "core/MemorySettings.h"
#include "core/QtScheduler.h"
#include "core/LiveThreadPriority.h"
#include "core/YieldingThreadGroup.h"
#include "mixer/MixerState.h"
#include "platform/MemorySecretStore.h"
#include "platform/ndi/Library.h"
#include "record/FfmpegRTMPTransport.h"
#include "record/MovieWriter.h"
#include "record/RTMPStreamManager.h"
#include "record/RecordingClock.h"
#include "record/RecordingManager.h"
#include "render/BusFrameRenderer.h"
#include "render/NDIOutputBroadcaster.h"
#include "render/SharedPictures.h"
#include "sources/MediaFileInput.h"
#include "sources/NDIInputManager.h"
#include "sources/NDIStreamInput.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace kalmo;

namespace {

// How the live threads are raised (`--live`).
enum class LiveRaise { asTheProgram, shortSlice, none };
LiveRaise liveRaise = LiveRaise::asTheProgram;
std::optional<int> liveNice;

constexpr double framesPerSecond = 30;
constexpr double period = 1.0 / framesPerSecond;
// Before the measuring starts: the pulled stream settles.
constexpr double settleSeconds = 2;
// Measured before record start, so that the start is measured from a running show.
constexpr double leadInSeconds = 3;
// After Stop at least, and until every file has finished.
constexpr double tailSeconds = 3;
// Each file's first second is left out of the flash-and-beep analysis.
constexpr double syncSkipSeconds = 1;
constexpr int outputCount = 4;

void say(const char* format, auto... args) {
    std::printf(format, args...);
    std::fflush(stdout);
}

QByteArray utf8(const QString& s) { return s.toUtf8(); }

// ---- the frame number in the picture -----------------------------------------------------

constexpr int codeBits = 12;
constexpr int codeSquare = 48;  // pixels at 1920 x 1080
constexpr int codeModulo = 1 << codeBits;

// The ffmpeg filters that draw the frame number on a 1920 x 1080 picture: a black row,
// and a white square for each bit that is set, least significant first.
QString frameCodeFilter() {
    QString filter = QStringLiteral("drawbox=x=0:y=0:w=%1:h=%2:color=black:t=fill").arg(codeBits * codeSquare).arg(codeSquare);
    for (int bit = 0; bit < codeBits; ++bit)
        filter += QStringLiteral(",drawbox=x=%1:y=0:w=%2:h=%2:color=white:t=fill:enable='eq(mod(floor(n/%3)\\,2)\\,1)'")
                      .arg(bit * codeSquare)
                      .arg(codeSquare)
                      .arg(1 << bit);
    return filter;
}

// The frame number of a BGRA picture of any size; none for another layout.
std::optional<int> frameCode(const Frame& frame) {
    if (frame.format() != PixelFormat::BGRA || frame.width() < 64 || frame.height() < 36) return std::nullopt;
    int code = 0;
    const int y = codeSquare / 2 * frame.height() / 1080;
    for (int bit = 0; bit < codeBits; ++bit) {
        const int x = (bit * codeSquare + codeSquare / 2) * frame.width() / 1920;
        const uint8_t* p = frame.data() + y * frame.stride() + 4 * x;
        if (p[0] + p[1] + p[2] > 3 * 128) code |= 1 << bit;
    }
    return code;
}

// The frame numbers of every picture of a file, in order (the ffmpeg tool averages
// each square).
std::vector<int> frameCodesOf(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            {"-v", "error", "-nostdin", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough", "-vf",
             QStringLiteral("crop=w=iw*%1/1920:h=ih*%2/1080:x=0:y=0,scale=%3:1:flags=area")
                 .arg(codeBits * codeSquare)
                 .arg(codeSquare)
                 .arg(codeBits),
             "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    std::vector<int> codes;
    if (!p.waitForFinished(600000) || p.exitCode() != 0) return codes;
    const QByteArray bytes = p.readAllStandardOutput();
    for (qsizetype at = 0; at + codeBits <= bytes.size(); at += codeBits) {
        int code = 0;
        for (int bit = 0; bit < codeBits; ++bit)
            if (static_cast<uint8_t>(bytes[at + bit]) > 128) code |= 1 << bit;
        codes.push_back(code);
    }
    return codes;
}

// How a run of frame numbers differs from one picture per source frame: pictures that
// repeat the one before, and source pictures left out between two (a jump back, the
// clip starting over, counts as neither).
struct CodeRun {
    long repeats = 0;
    long leftOut = 0;
    void next(std::optional<int>& last, int code) {
        if (last) {
            const int step = (code - *last + codeModulo) % codeModulo;
            if (step == 0)
                ++repeats;
            else if (step < codeModulo / 2)
                leftOut += step - 1;
        }
        last = code;
    }
};

CodeRun codeRunOf(const std::vector<int>& codes) {
    CodeRun run;
    std::optional<int> last;
    for (int code : codes) run.next(last, code);
    return run;
}

// ---- the clips --------------------------------------------------------------------------------

struct ShowClips {
    QString flashBeep;
    QString noise;
};

bool runTool(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), args);
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        say("the ffmpeg tool failed: %s\n", p.readAllStandardError().constData());
        return false;
    }
    return true;
}

// `seconds` of each clip at 1080p30: the flash-and-beep clip of the sync analysis
// scaled up, and grey noise that changes everywhere in every frame (20 Mbit/s) with a
// quiet tone; both with their frame numbers.
ShowClips makeClips(const QString& folder, double seconds) {
    ShowClips clips;
    const test::FlashBeepClip small = test::makeFlashBeepClip(folder, seconds, static_cast<int>(framesPerSecond));
    if (small.path.isEmpty()) return clips;
    const QString flash = QDir(folder).filePath(QStringLiteral("flash-beep-1080p30.mov"));
    if (runTool({"-v", "error", "-y", "-i", small.path, "-vf",
                 QStringLiteral("scale=1920:1080:flags=neighbor,") + frameCodeFilter(), "-c:v", "libx264", "-preset",
                 "ultrafast", "-bf", "0", "-g", "30", "-pix_fmt", "yuv420p", "-c:a", "copy", flash}))
        clips.flashBeep = flash;
    const QString noise = QDir(folder).filePath(QStringLiteral("noise-1080p30.mp4"));
    const QString picture = QStringLiteral("color=c=gray:s=1920x1080:r=30:d=%1,noise=alls=60:allf=t+u,").arg(seconds);
    if (runTool({"-v", "error", "-y", "-f", "lavfi", "-i", picture + frameCodeFilter(), "-f", "lavfi", "-i",
                 QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds), "-af", "volume=0.1",
                 "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "20M", "-maxrate", "20M", "-bufsize", "20M",
                 "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", noise}))
        clips.noise = noise;
    return clips;
}

// ---- busy programs beside the show --------------------------------------------------------

// `count` processes of another program at normal priority, each wanting a processor all
// the time; ended with the object (or with the benchmark, however it ends).
class BusyPrograms {
public:
    explicit BusyPrograms(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t parent = ::getpid();
            const pid_t child = ::fork();
            if (child == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (::getppid() != parent) ::_exit(0);
                // Normal priority whatever the benchmark runs at.
                sched_param param{};
                ::sched_setscheduler(0, SCHED_OTHER, &param);
                volatile unsigned long spin = 0;
                for (;;) spin = spin * 2862933555777941757UL + 3037000493UL;
            }
            if (child > 0) children_.push_back(child);
        }
    }
    ~BusyPrograms() {
        for (const pid_t child : children_) ::kill(child, SIGKILL);
        for (const pid_t child : children_) ::waitpid(child, nullptr, 0);
    }
    BusyPrograms(const BusyPrograms&) = delete;
    BusyPrograms& operator=(const BusyPrograms&) = delete;
    int count() const { return static_cast<int>(children_.size()); }

private:
    std::vector<pid_t> children_;
};

// ---- the main loop ------------------------------------------------------------------------------

void runFor(double seconds) {
    if (seconds <= 0) return;
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the main loop until `done` holds (checked every 5 ms), at most `seconds`.
bool runUntil(const std::function<bool()>& done, double seconds) {
    if (done()) return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    poll.start(5);
    loop.exec();
    return done();
}

// ---- what arrives at a network input ---------------------------------------------------------

// The pictures a network input publishes, and how long it went without a new one.
struct Arrivals {
    int output = 0;
    bool measuring = false;
    long pictures = 0;
    long distinct = 0;
    CodeRun codes;
    std::optional<int> lastCode;
    double lastNew = 0;
    double longest = 0;
    double longestEndsAt = 0;

    void begin(double now) {
        measuring = true;
        pictures = distinct = 0;
        codes = {};
        lastNew = now;
        longest = 0;
    }
    void picture(const Frame& frame, double now) {
        const std::optional<int> code = frameCode(frame);
        if (!code) return;
        const bool isNew = code != lastCode;
        if (measuring) {
            ++pictures;
            codes.next(lastCode, *code);
            if (isNew) {
                ++distinct;
                gap(now);
            }
        }
        lastCode = code;
    }
    void end(double now) {
        gap(now);
        measuring = false;
    }

private:
    void gap(double now) {
        if (now - lastNew > longest) {
            longest = now - lastNew;
            longestEndsAt = now;
        }
        lastNew = now;
    }
};

// ---- frames of a file or of the stream -------------------------------------------------------

struct Gap {
    double at = 0;      // seconds on the timeline where the pictures stop
    double seconds = 0; // until the next picture
};

// The pictures of a timeline (packet times, seconds) against the frame periods that
// begin in [from, to), each picture on the period nearest to it. A period that began
// less than half a period before `to` is not owed: the tick for it may come after Stop.
struct Frames {
    long expected = 0;
    long present = 0;
    long beyond = 0;  // pictures outside the span
    long atStart = 0;
    long atEnd = 0;
    long inGaps = 0;
    std::vector<Gap> gaps;  // longer than 1.5 periods, the boundaries of the span included
    long lost() const { return expected - present; }
    double longestGap() const {
        double longest = 0;
        for (const Gap& g : gaps) longest = std::max(longest, g.seconds);
        return longest;
    }
};

Frames framesOf(const std::vector<double>& times, double from, double to) {
    Frames f;
    const auto first = static_cast<long>(std::ceil(from / period - 1e-6));
    const auto last = static_cast<long>(std::ceil(to / period - 0.5 - 1e-6)) - 1;
    f.expected = std::max(0L, last - first + 1);
    std::set<long> filled;
    for (double t : times) {
        const long slot = std::lround(t / period);
        if (slot < first || slot > last)
            ++f.beyond;
        else
            filled.insert(slot);
    }
    f.present = static_cast<long>(filled.size());
    if (filled.empty()) {
        f.atStart = f.expected;
        if (f.expected > 0) f.gaps.push_back({from, to - from});
        return f;
    }
    f.atStart = *filled.begin() - first;
    f.atEnd = last - *filled.rbegin();
    std::optional<double> previous;
    for (double t : times) {
        if (t < from - period / 2 || t >= to + period / 2) continue;
        const double since = previous ? *previous : from;
        if (t - since > 1.5 * period) f.gaps.push_back({since, t - since});
        previous = t;
    }
    if (previous && to - *previous > 1.5 * period) f.gaps.push_back({*previous, to - *previous});
    long prior = -1;
    for (long slot : filled) {
        if (prior >= 0 && slot - prior > 1) f.inGaps += slot - prior - 1;
        prior = slot;
    }
    return f;
}

QString gapList(const Frames& f, double shift, int most = 4) {
    std::vector<Gap> gaps = f.gaps;
    std::sort(gaps.begin(), gaps.end(), [](const Gap& a, const Gap& b) { return a.seconds > b.seconds; });
    QStringList parts;
    for (std::size_t i = 0; i < gaps.size() && i < static_cast<std::size_t>(most); ++i)
        parts << QStringLiteral("%1 ms at %2 s").arg(gaps[i].seconds * 1000, 0, 'f', 0).arg(gaps[i].at - shift, 0, 'f', 2);
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(QStringLiteral(", "));
}

// ---- the threads ---------------------------------------------------------------------------------

// Which step of the show started each thread: the step before the snapshot that first
// saw it.
class ThreadSteps {
public:
    void note(const char* step) {
        for (const auto& [tid, thread] : threadCpuSeconds()) steps_.try_emplace(tid, step);
    }
    std::string stepOf(int tid) const {
        if (tid == getpid()) return "the main thread";
        const auto it = steps_.find(tid);
        return it == steps_.end() ? std::string("after the recording started") : it->second;
    }

private:
    std::map<int, std::string> steps_;
};

void printThreads(const std::map<int, ThreadCpu>& before, const std::map<int, ThreadCpu>& after,
                  const ThreadSteps& steps, double wall, double processCpu) {
    struct Group {
        double seconds = 0;
        int threads = 0;
        double busiest = 0;
    };
    std::map<std::string, Group> groups;
    double counted = 0;
    for (const auto& [tid, thread] : after) {
        const auto it = before.find(tid);
        const double used = thread.seconds - (it == before.end() ? 0.0 : it->second.seconds);
        Group& g = groups[thread.name + "  (" + steps.stepOf(tid) + ")"];
        g.seconds += used;
        g.threads += 1;
        g.busiest = std::max(g.busiest, used);
        counted += used;
    }
    std::vector<std::pair<std::string, Group>> sorted(groups.begin(), groups.end());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second.seconds > b.second.seconds; });
    say("  CPU per thread over the recording (cores; threads; the busiest one) — thread name (started with):\n");
    for (std::size_t i = 0; i < sorted.size() && i < 16; ++i) {
        const Group& g = sorted[i].second;
        if (g.seconds / wall < 0.005) break;
        say("    %5.2f  %2d  %5.2f  %s\n", g.seconds / wall, g.threads, g.busiest / wall, sorted[i].first.c_str());
    }
    say("    (threads that ended meanwhile: %.2f cores)\n", std::max(0.0, processCpu - counted) / wall);
}

// ---- one run ---------------------------------------------------------------------------------------

// What one run of the show leaves for the analysis. Times are the scheduler's.
struct ShowRecord {
    bool complete = true;
    double recordStart = 0;
    double recordStop = 0;
    double windowStart = 0;  // from here to windowEnd the gaps count
    double windowEnd = 0;
    std::optional<double> streamOrigin;  // when the stream's clock started; none without a stream
    QString programPath;
    std::array<QString, outputCount> isoPaths;
    QString pulledPath;
    std::array<Arrivals, outputCount> arrivals;
    QStringList messages;  // the log from windowStart to windowEnd
    std::vector<double> messageTimes;  // when each came, in seconds from record start
    // The cut run: when Program cut to the noise clip (seconds after record start), and
    // the files' rate.
    std::optional<double> cutAt;
    std::int64_t videoBitRate = 0;
    std::int64_t shownAtStop = 0;
    std::int64_t shownAfterStop = 0;
    std::int64_t shownMost = 0;
    // The stream's count over the recording's span: it runs before and after it, and N
    // counts only the span.
    std::int64_t streamDropped = 0;
    std::int64_t streamDroppedBefore = 0;
    double cpu = 0;  // over the recording
    std::map<int, ThreadCpu> threadsBefore;
    std::map<int, ThreadCpu> threadsAfter;
    ThreadSteps steps;

    double span() const { return recordStop - recordStart; }
};

QString sourceName(int output) { return QString::fromStdString(ndi::fullSourceName(NDIOutputBroadcaster::outputName(output))); }

// The show, wired as the application wires it, recorded in `format` into `folder`.
ShowRecord runShow(RecordingFormat format, double seconds, const ShowClips& clips, const test::RTMPServer& server,
                   const QString& folder, std::optional<double> cutAfter) {
    ShowRecord run;
    test::AllLogs logs;
    run.steps.note("before the show");
    QObject context;
    QtScheduler scheduler(&context);
    MemorySettings settings;
    MemorySecretStore keys;

    // As the application makes them, in its order.
    auto engine = std::make_unique<AudioEngine>(std::make_unique<NullAudioBackend>());
    auto router = std::make_shared<AudioRoutingManager>(*engine, scheduler);
    auto mixer = std::make_unique<MixerState>(router, nullptr, scheduler, settings);
    router->attach(mixer.get());
    mixer->setFrameRate(FrameRate::p30);
    auto ndiInputs = std::make_unique<NDIInputManager>(scheduler, engine.get());
    ndiInputs->configure(mixer.get());
    // One composition a period of each picture, shared by the outputs, the recording and the stream.
    auto pictures = std::make_shared<SharedPictures>(scheduler, [&scheduler](double now, double period) {
        return RecordingClock::beatNearest(scheduler, now, period);
    });
    auto recorder = std::make_shared<RecordingManager>(scheduler, settings);
    recorder->attach(mixer.get());
    recorder->setSharedPictures(pictures);
    recorder->settings().setRecordingFolderURL(folder);
    recorder->settings().setRecordingFormat(format);
    auto outputs =
        std::make_unique<NDIOutputBroadcaster>(scheduler, std::make_shared<BusFrameRenderer>(), nullptr, pictures);
    outputs->configure(mixer.get());
    std::shared_ptr<FfmpegRTMPTransport> transport;
    auto stream = std::make_shared<RTMPStreamManager>(scheduler, settings, &keys, [&] {
        transport = std::make_shared<FfmpegRTMPTransport>(scheduler);
        return transport;
    });
    stream->setSharedPictures(pictures);
    stream->setMixer(mixer.get());
    run.steps.note("the recording and stream managers");

    // The clips, the flash and beep on Program and the noise on Preview, playing.
    auto flash = MediaFileInput::open(clips.flashBeep, scheduler, engine.get());
    auto noise = MediaFileInput::open(clips.noise, scheduler, engine.get());
    for (const auto& clip : {flash, noise}) {
        clip->setLooping(true);
        mixer->addInput(std::make_shared<AnyInputSource>(clip));
    }
    mixer->setPreviewInputID(flash->id());
    mixer->cut();
    mixer->setPreviewInputID(noise->id());
    flash->play();
    noise->play();
    if (!runUntil([&] { return flash->currentFrame() && noise->currentFrame(); }, 20))
        say("  the clips show no picture after 20 s\n");
    run.steps.note("the media players");

    // Outputs 1 to 4 over NDI, and the same received back as inputs armed for ISO.
    BusSelectionMap buses;
    OutputFlagMap on;
    for (int n = 1; n <= outputCount; ++n) {
        buses[n] = n % 2 == 1 ? OutputBusSelection::program : OutputBusSelection::preview;
        on[n] = true;
    }
    mixer->setOutputBusSelections(buses);
    mixer->setOutputNDIEnabled(on);
    outputs->startClock();
    ndiInputs->start();
    std::array<std::shared_ptr<NDIStreamInput>, outputCount> listed;
    const auto findOutputs = [&] {
        for (int n = 1; n <= outputCount; ++n)
            for (const auto& source : ndiInputs->sources())
                if (source->ndiSourceName() == sourceName(n)) listed[static_cast<std::size_t>(n - 1)] = source;
        return std::all_of(listed.begin(), listed.end(), [](const auto& s) { return s != nullptr; });
    };
    if (!runUntil(findOutputs, 20)) say("  not every output was found on the network after 20 s\n");
    run.steps.note("the network outputs");
    std::array<std::shared_ptr<NDIStreamInput>, outputCount> received;
    for (int n = 1; n <= outputCount; ++n) {
        const auto i = static_cast<std::size_t>(n - 1);
        if (!listed[i]) continue;
        received[i] = ndiInputs->makeInput(listed[i]->name(), listed[i]->ndiSourceName());
        mixer->addInput(std::make_shared<AnyInputSource>(received[i]));
        received[i]->startReceiver();
        recorder->toggleISO(received[i]->id());
        run.arrivals[i].output = n;
        QObject::connect(&received[i]->frameBuffer(), &NDIFrameBuffer::pixelBufferChanged, &context,
                         [&scheduler, &a = run.arrivals[i]](const FramePtr& frame) {
                             if (frame) a.picture(*frame, scheduler.now());
                         });
    }
    const auto allReceive = [&] {
        return std::all_of(received.begin(), received.end(), [](const auto& r) { return r && r->latestPixelBuffer(); });
    };
    if (!runUntil(allReceive, 20)) say("  not every network input shows a picture after 20 s\n");
    run.steps.note("the network inputs");

    // The stream, live, and pulled back from the server.
    const QString key = format == RecordingFormat::h264 ? QStringLiteral("show-h264") : QStringLiteral("show-prores");
    stream->start(server.url(), key, StreamSettings::defaultPreset());
    // The stream's timeline starts when its clock does, on publish.
    runUntil([&] {
        if (!run.streamOrigin && stream->isRenderClockRunning()) run.streamOrigin = scheduler.now();
        const auto state = stream->status().state;
        return state == StreamStatus::State::live || state == StreamStatus::State::error;
    }, 30);
    if (stream->status().state != StreamStatus::State::live) {
        say("  the stream did not go live: %s\n", utf8(stream->status().errorMessage).constData());
        run.streamOrigin.reset();
        run.complete = false;
    }
    QProcess puller;
    if (run.streamOrigin) {
        run.pulledPath = QDir(folder).filePath(QStringLiteral("pulled.flv"));
        // Its own times, the stream's timeline; it ends a few seconds after the stream does.
        puller.start(QStringLiteral("ffmpeg"), {"-v", "error", "-nostdin", "-rw_timeout", "4000000", "-y", "-i",
                                                server.url() + "/" + key, "-c", "copy", "-copyts", "-flush_packets", "1",
                                                run.pulledPath});
        // The puller is connected once the stream reaches its file.
        if (!runUntil([&] { return QFileInfo(run.pulledPath).size() > 0; }, 20))
            say("  the pulled stream holds nothing after 20 s\n");
    }
    run.steps.note("the stream");

    // From here on the gaps count; the recording starts a little later.
    runFor(settleSeconds);
    run.windowStart = scheduler.now();
    for (Arrivals& a : run.arrivals) a.begin(run.windowStart);
    const qsizetype logsAtStart = logs.messages().size();
    runFor(leadInSeconds);

    // The recording.
    QObject::connect(recorder.get(), &RecordingManager::frameLossesChanged, &context,
                     [&](const FrameLosses& losses) { run.shownMost = std::max(run.shownMost, losses.total()); });
    run.threadsBefore = threadCpuSeconds();
    if (liveNice) {
        int lifted = 0;
        for (const auto& [tid, thread] : run.threadsBefore)
            if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), *liveNice) == 0) ++lifted;
        say("  %d threads at nice %d\n", lifted, *liveNice);
    }
    const double cpuBefore = processCpuSeconds();
    run.recordStart = scheduler.now();
    const auto recordStartedAt = std::chrono::steady_clock::now();
    run.streamDroppedBefore = stream->frameLosses().total();
    recorder->startRecording();
    if (!recorder->isRecording()) {
        say("  the recording did not start: %s\n", utf8(recorder->startFailure()).constData());
        run.complete = false;
    }
    if (auto* program = recorder->programRecorder()) run.programPath = program->spec().path;
    for (std::size_t i = 0; i < received.size(); ++i)
        if (received[i])
            if (auto* iso = recorder->isoRecorder(received[i]->id())) run.isoPaths[i] = iso->spec().path;
    run.videoBitRate = recorder->recordingVideoBitRate();
    say("  recording\n");
    const double firstPart = std::min(2.0, seconds);
    runFor(firstPart);
    run.steps.note("the recording");
    if (cutAfter && *cutAfter < seconds) {
        runFor(*cutAfter - firstPart);
        mixer->cut();
        // A clip taken off Program pauses; Preview's outputs are measured moving.
        flash->play();
        run.cutAt = scheduler.now() - run.recordStart;
        say("  cut to the noise clip\n");
        runFor(seconds - *cutAfter);
    } else {
        runFor(seconds - firstPart);
    }
    run.recordStop = scheduler.now();
    run.shownAtStop = recorder->frameLosses().total();
    run.streamDropped = stream->frameLosses().total() - run.streamDroppedBefore;
    recorder->stopRecording();
    run.cpu = processCpuSeconds() - cpuBefore;
    run.threadsAfter = threadCpuSeconds();
    run.shownAfterStop = recorder->frameLosses().total();
    say("  stopped; the files finish\n");

    // After Stop, until every file has finished.
    runFor(tailSeconds);
    if (!runUntil([&] { return recorder->unfinishedFileCount() == 0; }, 120)) say("  files still unfinished after 120 s\n");
    run.windowEnd = scheduler.now();
    for (Arrivals& a : run.arrivals) a.end(run.windowEnd);
    run.messages = logs.messages().mid(logsAtStart);
    const std::vector<std::chrono::steady_clock::time_point> times = logs.times();
    const auto wanted = static_cast<std::size_t>(run.messages.size());
    for (auto i = static_cast<std::size_t>(logsAtStart); i < times.size() && run.messageTimes.size() < wanted; ++i)
        run.messageTimes.push_back(std::chrono::duration<double>(times[i] - recordStartedAt).count());

    // The end of the show, in the application's order.
    stream->stop();
    runUntil([&] { return stream->closingCount() == 0; }, RTMPStreamManager::quitWaitSeconds);
    if (run.streamOrigin) {
        runUntil([&] { return puller.state() == QProcess::NotRunning; }, 15);
        if (puller.state() != QProcess::NotRunning) {
            puller.kill();
            puller.waitForFinished();
        }
    }
    outputs->stopClock();
    ndiInputs->stop();
    for (const auto& clip : {flash, noise}) clip->pause();
    router->shutdown();
    received = {};
    listed = {};
    stream.reset();
    outputs.reset();
    recorder.reset();
    ndiInputs.reset();
    flash.reset();
    noise.reset();
    mixer.reset();
    router.reset();
    engine.reset();
    return run;
}

struct Figures {
    long lost = 0;
    long expected = 0;
    long shown = 0;
    long skipped = 0;
    double longestGap = 0;
    double worstSync = 0;
    double cores = 0;
    double largestAfterCut = 0;
    double averageFrame = 0;
    bool complete = true;
};

// Frames lost by the five files and the stream over the recording's span, with the
// detail of each.
void countFrames(const ShowRecord& run, Figures& figures, double& streamLongest, double& streamLongestAt) {
    say("  frames over the recording (periods of the span; lost at start + in gaps + at end; longest gaps, at "
        "seconds into the file; pictures repeated and source pictures left out, by their frame numbers):\n");
    struct Timeline {
        QString label;
        QString path;
        double shift = 0;  // where the span starts on its timeline
    };
    const double span = run.span();
    std::vector<Timeline> timelines{{QStringLiteral("Program"), run.programPath, 0}};
    for (int n = 1; n <= outputCount; ++n)
        timelines.push_back({QStringLiteral("ISO of output %1 (%2)").arg(n).arg(n % 2 ? "Program" : "Preview"),
                             run.isoPaths[static_cast<std::size_t>(n - 1)], 0});
    if (run.streamOrigin)
        timelines.push_back({QStringLiteral("stream (pulled)"), run.pulledPath, run.recordStart - *run.streamOrigin});
    for (const Timeline& t : timelines) {
        if (t.path.isEmpty() || !QFileInfo::exists(t.path)) {
            say("    %-26s missing\n", utf8(t.label).constData());
            figures.expected += std::lround(span * framesPerSecond);
            figures.lost += std::lround(span * framesPerSecond);
            figures.complete = false;
            continue;
        }
        const std::vector<double> times = test::packetTimes(t.path, QStringLiteral("v"));
        const Frames f = framesOf(times, t.shift, t.shift + span);
        const CodeRun codes = codeRunOf(frameCodesOf(t.path));
        figures.expected += f.expected;
        figures.lost += f.lost();
        say("    %-26s %5ld of %5ld, lost %4ld (%ld + %ld + %ld)%s; gaps: %s; repeated %ld, left out %ld\n",
            utf8(t.label).constData(), f.present, f.expected, f.lost(), f.atStart, f.inGaps, f.atEnd,
            f.beyond ? utf8(QStringLiteral(", %1 outside the span").arg(f.beyond)).constData() : "",
            utf8(gapList(f, t.shift)).constData(), codes.repeats, codes.leftOut);
        if (t.path != run.pulledPath || times.empty()) continue;
        say("      on the stream's timeline (from its clock's start): pulled from %.2f s to %.2f s, recorded from "
            "%.2f s to %.2f s\n",
            times.front(), times.back(), t.shift, t.shift + span);
        // The stream's gaps over the whole measured time, not only the recording.
        const double origin = *run.streamOrigin;
        const Frames whole = framesOf(times, run.windowStart - origin, run.windowEnd - origin);
        streamLongest = period;
        for (const Gap& g : whole.gaps)
            if (g.seconds > streamLongest) {
                streamLongest = g.seconds;
                streamLongestAt = g.at + origin - run.recordStart;
            }
    }
}

// The network outputs' renders, from their log lines.
void countRenders(const ShowRecord& run, Figures& figures) {
    std::array<long, outputCount + 1> skipped{};
    std::array<long, outputCount + 1> slow{};
    std::array<double, outputCount + 1> slowest{};
    std::array<QStringList, outputCount + 1> when;  // the first few skips and slow renders, from record start
    long lateSpells = 0;
    QStringList warnings;
    const QString timing = QStringLiteral("kalmo.NDITiming: output ");
    for (qsizetype i = 0; i < run.messages.size(); ++i) {
        const QString& m = run.messages[i];
        const auto k = static_cast<std::size_t>(i);
        const double at = k < run.messageTimes.size() ? run.messageTimes[k] : 0.0;
        if (m.startsWith(timing)) {
            const auto n = static_cast<std::size_t>(m.mid(timing.size()).section(QLatin1Char(':'), 0, 0).toInt());
            if (n < 1 || n > outputCount) continue;
            if (m.contains(QStringLiteral("SKIPPED — previous render still in flight"))) {
                ++skipped[n];
                if (when[n].size() < 6) when[n] << QString::asprintf("skip %+.2f s", at);
            }
            const qsizetype took = m.indexOf(QStringLiteral("render took "));
            if (took >= 0) {
                ++slow[n];
                const double ms = m.mid(took + 12).chopped(2).toDouble();
                slowest[n] = std::max(slowest[n], ms);
                if (when[n].size() < 6) when[n] << QString::asprintf("%.0f ms %+.2f s", ms, at);
            }
        } else if (m.contains(QStringLiteral("tick: LATE"))) {
            ++lateSpells;
        } else if (m.contains(QStringLiteral("dropping frames")) || m.contains(QStringLiteral("could not")) ||
                   m.contains(QStringLiteral("failed"))) {
            warnings << m;
        }
    }
    say("  network outputs (from %.1f s before record start to the end): renders skipped, renders over 20 ms, the "
        "slowest; late spells of the output clock: %ld\n",
        run.recordStart - run.windowStart, lateSpells);
    for (std::size_t n = 1; n <= outputCount; ++n) {
        figures.skipped += skipped[n];
        say("    output %zu: skipped %ld, slow %ld, slowest %.0f ms%s%s\n", n, skipped[n], slow[n], slowest[n],
            when[n].isEmpty() ? "" : "; ", utf8(when[n].join(QStringLiteral(", "))).constData());
    }
    for (qsizetype i = 0; i < warnings.size() && i < 8; ++i) say("  log: %s\n", utf8(warnings[i]).constData());
}

void measureGaps(const ShowRecord& run, Figures& figures, double streamLongest, double streamLongestAt) {
    say("  network inputs (pictures published, new ones, repeated, source pictures left out; the longest time "
        "without a new one, ending at seconds after record start):\n");
    for (const Arrivals& a : run.arrivals) {
        say("    input of output %d: %5ld pictures, %5ld new, repeated %4ld, left out %4ld; longest %4.0f ms ending at "
            "%.2f s\n",
            a.output, a.pictures, a.distinct, a.codes.repeats, a.codes.leftOut, a.longest * 1000,
            a.longestEndsAt - run.recordStart);
        figures.longestGap = std::max(figures.longestGap, a.longest);
    }
    if (run.streamOrigin) {
        say("    stream: longest step between pictures %.0f ms, from %.2f s after record start\n", streamLongest * 1000,
            streamLongestAt);
        figures.longestGap = std::max(figures.longestGap, streamLongest);
    }
}

void measureSync(const ShowRecord& run, Figures& figures) {
    say("  beep minus flash from each file's second second on (median, worst, pairs):\n");
    std::vector<std::pair<QString, QString>> synced{{QStringLiteral("Program"), run.programPath},
                                                    {QStringLiteral("ISO of output 1"), run.isoPaths[0]},
                                                    {QStringLiteral("ISO of output 3"), run.isoPaths[2]}};
    if (run.streamOrigin) synced.push_back({QStringLiteral("stream (pulled)"), run.pulledPath});
    for (const auto& [label, path] : synced) {
        if (path.isEmpty()) continue;
        const std::vector<double> times = test::packetTimes(path, QStringLiteral("v"));
        const double from = (times.empty() ? 0.0 : times.front()) + syncSkipSeconds;
        const test::AVSyncResult sync = test::measureAVSync(path, from);
        if (sync.error || sync.offsets.empty()) {
            say("    %-18s no pairs%s\n", utf8(label).constData(),
                sync.error ? utf8(QStringLiteral(": ") + *sync.error).constData() : "");
            figures.complete = false;
            continue;
        }
        say("    %-18s %6.1f ms, %6.1f ms, %zu of %zu flashes\n", utf8(label).constData(), sync.median() * 1000,
            sync.largest() * 1000, sync.offsets.size(), sync.flashes.size());
        if (std::fabs(sync.largest()) > std::fabs(figures.worstSync)) figures.worstSync = sync.largest();
        // Where the flashes more than a period off lie tells the start's warm-up from a drift.
        QString off;
        for (std::size_t i = 0; i < sync.offsets.size(); ++i)
            if (std::fabs(sync.offsets[i]) > 1.0 / 30)
                off += QStringLiteral(" %1 ms at %2 s;")
                           .arg(sync.offsets[i] * 1000, 0, 'f', 0)
                           .arg(sync.pairedFlashes[i] - from + syncSkipSeconds, 0, 'f', 2);
        if (!off.isEmpty()) say("      more than a period off:%s\n", utf8(off).constData());
    }
}

// The sizes of a file's video packets and their times.
std::vector<std::pair<double, long>> packetSizes(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {"-v", "error", "-of", "csv=p=0", "-select_streams", "v:0", "-show_entries",
                                        "packet=pts_time,size", path});
    std::vector<std::pair<double, long>> sizes;
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return sizes;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        if (fields.size() >= 2) sizes.emplace_back(fields[0].toDouble(), fields[1].toLong());
    }
    return sizes;
}

// Runs the show in `format` and prints what came out.
Figures measureShow(RecordingFormat format, double seconds, const ShowClips& clips, const test::RTMPServer& server,
                    std::optional<double> cutAfter = std::nullopt) {
    const char* formatName = format == RecordingFormat::h264 ? "H.264" : "ProRes 422";
    say("\n== %s: %.0f s recorded%s (load average %.1f)\n", formatName, seconds,
        cutAfter ? ", Program cut to the noise clip after 10 s" : "", loadAverage());
    QTemporaryDir folder;
    const ShowRecord run = runShow(format, seconds, clips, server, folder.path(), cutAfter);
    Figures figures;
    figures.complete = run.complete;
    say("  recorded %.2f s; measured from %.1f s before record start to %.1f s after Stop\n", run.span(),
        run.recordStart - run.windowStart, run.windowEnd - run.recordStop);
    double streamLongest = 0;
    double streamLongestAt = 0;
    countFrames(run, figures, streamLongest, streamLongestAt);
    figures.shown = run.shownAfterStop + run.streamDropped;
    countRenders(run, figures);
    measureGaps(run, figures, streamLongest, streamLongestAt);
    measureSync(run, figures);
    figures.cores = run.cpu / run.span();
    printThreads(run.threadsBefore, run.threadsAfter, run.steps, run.span(), run.cpu);

    say("%s:\n", formatName);
    say("  frames lost in all: %ld of %ld (shown by the console: %ld)\n", figures.lost, figures.expected, figures.shown);
    say("    console: the recording's frameLosses() %lld at Stop (%lld after Stop, %lld at most while recording) "
        "+ the stream's frameLosses() over the span %lld\n",
        static_cast<long long>(run.shownAtStop), static_cast<long long>(run.shownAfterStop),
        static_cast<long long>(run.shownMost), static_cast<long long>(run.streamDropped));
    say("  output renders skipped: %ld\n", figures.skipped);
    say("  longest gap on an output or the stream: %.0f ms\n", figures.longestGap * 1000);
    say("  worst beep minus flash: %.0f ms\n", figures.worstSync * 1000);
    say("  cores used: %.2f\n", figures.cores);
    if (run.cutAt) {
        long largest = 0;
        double largestAt = 0;
        for (const auto& [at, size] : packetSizes(run.programPath))
            if (at >= *run.cutAt && size > largest) {
                largest = size;
                largestAt = at;
            }
        figures.largestAfterCut = largest / 1000.0;
        figures.averageFrame = static_cast<double>(run.videoBitRate) / 8 / framesPerSecond / 1000;
        say("  largest Program frame after the cut: %.0f kB (the rate's average frame: %.0f kB)\n",
            figures.largestAfterCut, figures.averageFrame);
        say("    at %.2f s into the file, the cut at %.2f s\n", largestAt, *run.cutAt);
    }
    say("  load average at the end: %.1f\n", loadAverage());
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    // No display: the pictures are composed off screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the application: a socket whose peer went returns an error, and pictures are
    // mapped apart from the heap.
    std::signal(SIGPIPE, SIG_IGN);
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    // As the application: the main thread is live from the start, and every thread it
    // starts with it (the files' writers lower themselves).
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) != "--live") continue;
        const std::string way = argv[i + 1];
        liveRaise = way == "slice" ? LiveRaise::shortSlice : way == "none" || way.rfind("nice=", 0) == 0 ? LiveRaise::none
                                                                                                      : liveRaise;
    }
    LiveThreadPriority::allowRealTime(liveRaise == LiveRaise::asTheProgram);
    if (liveRaise != LiveRaise::none) LiveThreadPriority::raise();
    QGuiApplication app(argc, argv);
    double seconds = 60.0;
    int beside = 0;
    bool cutRun = false;
    std::optional<double> rateBuffer;
    QString rateBufferName;
    QString writers = QStringLiteral("adaptive");
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--beside") && i + 1 < args.size())
            beside = std::clamp(args[++i].toInt(), 0, 256);
        else if (args[i] == QLatin1String("--cut"))
            cutRun = true;
        else if (args[i] == QLatin1String("--live") && i + 1 < args.size())
        {
            const QString live = args[++i];
            if (live.startsWith(QLatin1String("nice="))) liveNice = std::clamp(live.mid(5).toInt(), -20, 19);
        }
        else if (args[i] == QLatin1String("--writers") && i + 1 < args.size())
            writers = args[++i];
        else if (args[i] == QLatin1String("--rate-buffer") && i + 1 < args.size()) {
            const QString b = args[++i];
            const bool periods = b.endsWith(QLatin1Char('p'));
            const double n = std::max(0.0, (periods ? b.chopped(1) : b).toDouble());
            rateBuffer = periods ? n / 30 : n;
            rateBufferName = n == 0 ? QStringLiteral("no buffer")
                                    : QStringLiteral("buffer %1 %2").arg(n).arg(periods ? "periods" : "s");
        }
        else
            seconds = std::max(3.0, args[i].toDouble());
    }
    constexpr double cutAfter = 10;
    if (cutRun) seconds = std::max(seconds, cutAfter + 5);
    if (writers == QLatin1String("background"))
        YieldingThreadGroup::setPolicy(YieldingThreadGroup::Policy::alwaysBackground);
    else if (writers == QLatin1String("spare")) {
        YieldingThreadGroup::setPolicy(YieldingThreadGroup::Policy::spareCores);
        writers = QStringLiteral("kept off the first %1 cores").arg(YieldingThreadGroup::sparedCores);
    } else if (writers.startsWith(QLatin1String("nice=")))
        YieldingThreadGroup::setPolicy(YieldingThreadGroup::Policy::fixedNice, writers.mid(5).toInt());
    else
        writers = QStringLiteral("adaptive");
    std::string refused;
    if (writers == QLatin1String("adaptive") && !YieldingThreadGroup::canLeaveBackground())
        refused = " (not allowed back from the background here: at nice " +
                  std::to_string(YieldingThreadGroup::fallbackNice) + " instead)";
    say("bench_show: %.0f s per format on %ld cores; load average at start %.1f; the files' writers: %s%s%s\n", seconds,
        sysconf(_SC_NPROCESSORS_ONLN), loadAverage(), utf8(writers).constData(), refused.c_str(),
        liveRaise == LiveRaise::shortSlice ? "; live threads with a short slice only"
        : liveNice                         ? utf8(QStringLiteral("; threads at nice %1").arg(*liveNice)).constData()
        : liveRaise == LiveRaise::none     ? "; every thread with the kernel's default slice"
                                           : "; live threads raised as the program raises them");

    test::RTMPServer server;
    if (!server.ok()) {
        say("nginx with its RTMP module could not start; nothing measured\n");
        return 1;
    }
    QTemporaryDir clipFolder;
    // Long enough for the whole run, so that neither clip starts over while measured.
    const ShowClips clips = makeClips(clipFolder.path(), seconds + 40);
    if (clips.flashBeep.isEmpty() || clips.noise.isEmpty()) {
        say("the ffmpeg tool could not make the clips; nothing measured\n");
        return 1;
    }

    // After the clips are made: they are not part of what is measured.
    const BusyPrograms busy(beside);
    if (rateBuffer && !cutRun) {
        say("the files' rate buffer: %s\n", utf8(rateBufferName).constData());
        MovieWriter::setFileRateBufferForComparing(rateBuffer);
    }
    if (busy.count() > 0) say("beside %d busy threads of another program at normal priority\n", busy.count());

    const auto row = [](const char* label, const QString& a, const QString& b) {
        say("%-44s %22s %22s\n", label, utf8(a).constData(), utf8(b).constData());
    };
    const auto lost = [](const Figures& f) { return QStringLiteral("%1 of %2 (%3)").arg(f.lost).arg(f.expected).arg(f.shown); };
    if (cutRun) {
        const Figures cut = measureShow(RecordingFormat::h264, seconds, clips, server, cutAfter);
        std::optional<Figures> other;
        if (rateBuffer) {
            say("\n== the files' rate buffer for the next run: %s\n", utf8(rateBufferName).constData());
            MovieWriter::setFileRateBufferForComparing(rateBuffer);
            other = measureShow(RecordingFormat::h264, seconds, clips, server, cutAfter);
            MovieWriter::setFileRateBufferForComparing(std::nullopt);
        }
        const auto second = [&other](const std::function<QString(const Figures&)>& f) {
            return other ? f(*other) : QString();
        };
        say("\n%-44s %22s %22s\n", busy.count() ? utf8(QStringLiteral("beside %1 busy threads").arg(busy.count())).constData() : "",
            other ? "H.264, cut, own buffer" : "H.264, cut to noise",
            other ? utf8(QStringLiteral("with %1").arg(rateBufferName)).constData() : "");
        row("frames lost in all: N of M (console: K)", lost(cut), second(lost));
        const auto skipped = [](const Figures& f) { return QString::number(f.skipped); };
        row("output renders skipped: S", skipped(cut), second(skipped));
        const auto gap = [](const Figures& f) { return QString::number(f.longestGap * 1000, 'f', 0); };
        row("longest gap on an output or the stream: G ms", gap(cut), second(gap));
        const auto sync = [](const Figures& f) { return QString::number(f.worstSync * 1000, 'f', 0); };
        row("worst beep minus flash: D ms", sync(cut), second(sync));
        const auto cores = [](const Figures& f) { return QString::number(f.cores, 'f', 2); };
        row("cores used: C", cores(cut), second(cores));
        const auto largest = [](const Figures& f) { return QString::number(f.largestAfterCut, 'f', 0); };
        row("largest Program frame after the cut: X kB", largest(cut), second(largest));
        say("(the rate's average frame: Y = %.0f kB)\n", cut.averageFrame);
        say("goals: N = 0 on a quiet machine, and with the files' own buffer no more than with three periods "
            "(--rate-buffer 3p); X <= 30Y (the files' own buffer, a second of the rate)\n");
        if (!cut.complete || (other && !other->complete)) say("some parts could not be measured: see above\n");
        say("load average at the end: %.1f\n", loadAverage());
        return 0;
    }

    const Figures h264 = measureShow(RecordingFormat::h264, seconds, clips, server);
    const Figures proRes = measureShow(RecordingFormat::proRes422, seconds, clips, server);

    say("\n%-44s %22s %22s\n", busy.count() ? utf8(QStringLiteral("beside %1 busy threads").arg(busy.count())).constData() : "",
        "H.264", "ProRes 422");
    row("frames lost in all: N of M (console: K)", lost(h264), lost(proRes));
    row("output renders skipped: S", QString::number(h264.skipped), QString::number(proRes.skipped));
    row("longest gap on an output or the stream: G ms", QString::number(h264.longestGap * 1000, 'f', 0),
        QString::number(proRes.longestGap * 1000, 'f', 0));
    row("worst beep minus flash: D ms", QString::number(h264.worstSync * 1000, 'f', 0),
        QString::number(proRes.worstSync * 1000, 'f', 0));
    row("cores used: C", QString::number(h264.cores, 'f', 2), QString::number(proRes.cores, 'f', 2));
    if (busy.count() > 0)
        say("goals beside 8 busy threads: H.264 N <= 0.5 %% of M, S = 0, G < 100, |D| < 33; ProRes 422 loses no more "
            "than the cores it got cannot encode; K = N in both (beside 4: H.264 N <= 0.1 %%)\n");
    else
        say("goals: H.264 N = 0, S = 0, G < 100, |D| < 33, C <= 6; ProRes 422 N <= 1 %% of M; K = N in both\n");
    if (!h264.complete || !proRes.complete) say("some parts could not be measured: see above\n");
    say("load average at the end: %.1f\n", loadAverage());
    return 0;
}
