// Save and recall of a show of 64 inputs, 32 scenes and 8 PIP slots, without media
// copies; and the recall of hostile show files (63 MB of members, a million nested
// values). The inputs are pictures with files (1920 x 1080 PNG), colour cards, cameras that
// are not plugged in and, in the second show, 16 video files (1280 x 720 H.264) in place
// of 16 of the cameras.
//
// A recall is measured both ways: all at once (load(), the whole recall in one call on
// the main thread) and in turns (loadInTurns(), as the console recalls: pictures made on
// worker threads, the show replaced over short turns of the main loop). Time is from the
// start of the recall to the whole show in; main_cpu_ms is the main thread's CPU time in
// the recall's work (the CPU column also counts the bench's waiting between turns);
// longest_block_ms is the longest the main thread was held at one time (its CPU time in
// longest_block_cpu_ms), and turns the number of turns that did recall work.
//
// Then heavy shows within every limit of the reader (1,024 inputs with 990,000 repeated
// or unknown entries, and 1,024 inputs recalled over 1,024), recalled into a console that
// shows its input strip: the longest turn of the main loop and the total time of each;
// and New Show on a show of 1,024 inputs, its longest turn beside the recall's.
#include "audio/AudioEngine.h"
#include "audio/NullAudioBackend.h"
#include "audiorouting/AudioRoutingManager.h"
#include "core/ManualScheduler.h"
#include "core/MemorySettings.h"
#include "mixer/MixerState.h"
#include "project/ProjectManager.h"
#include "sources/CaptureInputManager.h"
#include "sources/CaptureRegistry.h"
#include "sources/MediaFileInput.h"
#include "sources/MissingSourceInput.h"
#include "sources/NDIInputManager.h"
#include "sources/OMTInputManager.h"
#include "sources/StillImageInput.h"
#include "ui/strip/InputStripView.h"
#include "ui/views/FrameView.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <thread>
#include <benchmark/benchmark.h>

using namespace kalmo;

namespace {

class NoProbe final : public V4L2DeviceProbe {
public:
    std::vector<QString> videoNodes() override { return {}; }
    std::optional<v4l2_capability> queryCapabilities(const QString&) override { return std::nullopt; }
    std::vector<V4L2ByIdLink> byIdLinks() override { return {}; }
    bool hasAudio(const QString&) override { return false; }
};

class NoMonitor final : public CaptureHotplugMonitor {
public:
    bool start(std::function<void(const CaptureHotplugEvent&)>) override { return false; }
    void stop() override {}
};

struct Show {
    int videos = 0;
    QTemporaryDir dir;
    ManualScheduler scheduler;
    MemorySettings settings;
    AudioEngine engine{std::make_unique<NullAudioBackend>()};
    MixerState mixer{std::make_shared<AudioRoutingManager>(engine, scheduler), nullptr, scheduler, settings};
    CaptureInputManager capture{scheduler, std::make_unique<NoProbe>(), std::make_unique<NoMonitor>(),
                                std::make_shared<CaptureRegistry>(nullptr)};
    NDIInputManager ndi{scheduler, nullptr};
    OMTInputManager omt{scheduler, nullptr, nullptr, [] { return std::vector<std::string>{}; }};
    ProjectManager project{[this](const QString& path) { return MediaFileInput::open(path, scheduler); }, scheduler};
    QString file = dir.filePath("Bench Show.json");

    explicit Show(int videoCount) : videos(videoCount) {
        project.setMixer(&mixer);
        project.setCaptureManager(&capture);
        project.setNDIManager(&ndi);
        project.setOMTManager(&omt);

        const QString clip = dir.filePath("clip.mp4");
        QProcess::execute("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=1280x720:r=25:d=2", "-c:v",
                                     "libx264", "-pix_fmt", "yuv420p", clip});
        QImage picture(1920, 1080, QImage::Format_RGB32);
        QPainter painter(&picture);
        QLinearGradient gradient(0, 0, 1920, 1080);
        gradient.setColorAt(0, Qt::darkBlue);
        gradient.setColorAt(1, Qt::yellow);
        painter.fillRect(picture.rect(), gradient);
        painter.end();
        const QString still = dir.filePath("title.png");
        picture.save(still, "png");

        for (int i = 0; i < 16; ++i) {
            if (i < videos) {
                auto media = MediaFileInput::open(clip, scheduler);
                media->setName(QStringLiteral("Clip %1").arg(i + 1));
                mixer.addInput(std::make_shared<AnyInputSource>(media));
            } else {
                SavedSourceIdentifiers ids;
                ids.deviceUniqueID = QStringLiteral("/dev/v4l/by-id/usb-spare-%1").arg(i + 1);
                mixer.addInput(std::make_shared<AnyInputSource>(
                    std::make_shared<MissingSourceInput>(QStringLiteral("Spare %1").arg(i + 1), "captureDevice", ids)));
            }
            auto title = StillImageInput::fromFile(still);
            title->setName(QStringLiteral("Title %1").arg(i + 1));
            mixer.addInput(std::make_shared<AnyInputSource>(title));
            mixer.addInput(std::make_shared<AnyInputSource>(
                StillImageInput::colorCard(QStringLiteral("Card %1").arg(i + 1), QColor::fromHsv(i * 20, 200, 200))));
            SavedSourceIdentifiers ids;
            ids.deviceUniqueID = QStringLiteral("/dev/v4l/by-id/usb-camera-%1").arg(i + 1);
            mixer.addInput(std::make_shared<AnyInputSource>(
                std::make_shared<MissingSourceInput>(QStringLiteral("Camera %1").arg(i + 1), "captureDevice", ids)));
        }
        auto slots8 = MixerState::defaultPictureInPictures();
        slots8.resize(8, slots8[0]);
        for (std::size_t i = 0; i < slots8.size(); ++i) {
            slots8[i].inputID = mixer.inputs()[i]->id();
            slots8[i].isEnabled = i % 2 == 0;
        }
        mixer.setPictureInPictures(slots8);
        for (int i = 0; i < 32; ++i) {
            const QUuid id = mixer.addScene(QStringLiteral("Scene %1").arg(i + 1));
            auto scenes = mixer.scenes();
            scenes.back().inputID = mixer.inputs()[std::size_t(i)]->id();
            scenes.back().pictureInPictures = slots8;
            scenes.back().dskInputIDs = std::vector<std::optional<QUuid>>{mixer.inputs()[std::size_t(i + 1)]->id(),
                                                                          std::nullopt};
            mixer.setScenes(scenes);
            (void)id;
        }
        for (qint64 output = 1; output <= 5; ++output) mixer.setOutputRouting(output, mixer.inputs()[std::size_t(output)]->id());
        // The first save writes the colour cards' pictures; later saves find them written.
        project.save(file, false);
    }
};

Show& show(int videos) {
    static std::map<int, Show*> shows;
    Show*& s = shows[videos];
    if (!s) s = new Show(videos);
    return *s;
}

} // namespace

static void BM_SaveShow64Inputs32Scenes8Slots(benchmark::State& state) {
    Show& s = show(int(state.range(0)));
    for (auto _ : state) s.project.save(s.file, false);
    state.counters["inputs"] = double(s.mixer.inputs().size());
}
BENCHMARK(BM_SaveShow64Inputs32Scenes8Slots)->ArgName("videos")->Arg(0)->Arg(16)->Unit(benchmark::kMillisecond);

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// CPU time of the calling thread, in seconds.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The longest time the main thread was held at one time, by the wall clock and by its
// own CPU time (the second is what the blocks cost on a machine that is not shared).
struct LongestBlock {
    double wall = 0;
    double cpu = 0;
    double cpuTotal = 0;
    template <typename Work>
    double time(Work&& work) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuSeconds();
        work();
        const double held = secondsSince(start);
        const double used = threadCpuSeconds() - cpuStart;
        wall = std::max(wall, held);
        cpu = std::max(cpu, used);
        cpuTotal += used;
        return held;
    }
    void report(benchmark::State& state) const {
        state.counters["longest_block_ms"] = wall * 1e3;
        state.counters["longest_block_cpu_ms"] = cpu * 1e3;
        // The main thread's CPU time in the recall's own work, without the bench's waiting.
        state.counters["main_cpu_ms"] = cpuTotal * 1e3 / double(state.iterations());
    }
};

// The players open their files on their own threads; let them settle, untimed.
void settle(benchmark::State& state, Show& s) {
    state.PauseTiming();
    s.scheduler.advance(0.5);
    QCoreApplication::processEvents();
    state.ResumeTiming();
}

} // namespace

static void BM_RecallShow64Inputs32Scenes8Slots(benchmark::State& state) {
    Show& s = show(int(state.range(0)));
    LongestBlock longest;
    for (auto _ : state) {
        longest.time([&] { s.project.load(s.file); });
        settle(state, s);
    }
    state.counters["inputs"] = double(s.mixer.inputs().size());
    state.counters["scenes"] = double(s.mixer.scenes().size());
    longest.report(state);
}
BENCHMARK(BM_RecallShow64Inputs32Scenes8Slots)->ArgName("videos")->Arg(0)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(3);

namespace {

// A console with no show, to recall hostile show files into.
struct BareConsole {
    QTemporaryDir dir;
    ManualScheduler scheduler;
    MemorySettings settings;
    AudioEngine engine{std::make_unique<NullAudioBackend>()};
    MixerState mixer{std::make_shared<AudioRoutingManager>(engine, scheduler), nullptr, scheduler, settings};
    CaptureInputManager capture{scheduler, std::make_unique<NoProbe>(), std::make_unique<NoMonitor>(),
                                std::make_shared<CaptureRegistry>(nullptr)};
    NDIInputManager ndi{scheduler, nullptr};
    OMTInputManager omt{scheduler, nullptr, nullptr, [] { return std::vector<std::string>{}; }};
    ProjectManager project{[](const QString&) { return nullptr; }, scheduler};

    BareConsole() {
        project.setMixer(&mixer);
        project.setCaptureManager(&capture);
        project.setNDIManager(&ndi);
        project.setOMTManager(&omt);
    }
};

// Hostile show files of about 63 MB (just within the size a show file may have) and a
// deeply nested one.
QByteArray hostileShowFile(int kind) {
    const QByteArray required = R"("version":1,"defaultFadeDuration":2.0,"inputs":[],"outputRouting":{},)"
                                R"("screenAssignments":{},"aspectModes":{},"mutedKeys":[],"midiInputBindings":{},)"
                                R"("midiActionBindings":{})";
    const qsizetype target = qsizetype(63) * 1024 * 1024;
    QByteArray out;
    out.reserve(target + 1024);
    switch (kind) {
    case 0: {
        // Members with 200-byte texts: fewer than the values a show file may hold, so it reads.
        const QByteArray text(200, 'x');
        out = "{" + required;
        for (qint64 i = 0; out.size() < target; ++i) out += ",\"m" + QByteArray::number(i) + "\":\"" + text + "\"";
        out += "}";
        break;
    }
    case 1:
        // Small members: millions of them, beyond the values a show file may hold.
        out = "{" + required;
        for (qint64 i = 0; out.size() < target; ++i) out += ",\"m" + QByteArray::number(i) + "\":0";
        out += "}";
        break;
    default:
        // A million values nested in one another.
        out = "{\"deep\":" + QByteArray(1000000, '[') + QByteArray(1000000, ']') + "," + required + "}";
        break;
    }
    return out;
}

} // namespace

// A hostile show file recalled as the console recalls (read and decoded on a worker):
// time from the start to the recall's end (read, or refused: counter refused), every
// thread's CPU time in it, and the longest the main thread was held at one time meanwhile.
static void BM_RecallHostileShowFileInTurns(benchmark::State& state) {
    static BareConsole console;
    const QString file = console.dir.filePath(QStringLiteral("Hostile %1.json").arg(state.range(0)));
    {
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        const QByteArray text = hostileShowFile(int(state.range(0)));
        out.write(text);
        state.counters["file_mb"] = double(text.size()) / (1024.0 * 1024.0);
    }
    LongestBlock longest;
    bool refused = false;
    double processCpu = 0;
    for (auto _ : state) {
        timespec cpuStart{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuStart);
        longest.time([&] {
            console.project.loadInTurns(file, {}, [&](const QString&) { refused = true; });
        });
        while (console.project.isLoading()) {
            longest.time([&] {
                console.scheduler.runPending();
                console.scheduler.advance(ProjectManager::turnGap);
            });
            if (console.project.isLoading()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        timespec cpuEnd{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuEnd);
        processCpu += double(cpuEnd.tv_sec - cpuStart.tv_sec) + double(cpuEnd.tv_nsec - cpuStart.tv_nsec) * 1e-9;
    }
    state.counters["refused"] = refused ? 1 : 0;
    // Every thread's CPU time in the recall: the reading worker's is most of it.
    state.counters["all_threads_cpu_ms"] = processCpu * 1e3 / double(state.iterations());
    longest.report(state);
    QFile::remove(file);
}
BENCHMARK(BM_RecallHostileShowFileInTurns)
    ->ArgName("members200B_members_nested")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

static void BM_RecallShow64Inputs32Scenes8SlotsInTurns(benchmark::State& state) {
    Show& s = show(int(state.range(0)));
    LongestBlock longest;
    double turns = 0;
    // One turn of the main loop: what is posted to it, then the timers that fall due
    // (the recall's next turn among them). Timed as one block.
    const auto turn = [&](const std::function<void()>& work) {
        if (longest.time(work) > 1e-4) ++turns;
    };
    for (auto _ : state) {
        turn([&] { s.project.loadInTurns(s.file); });
        while (s.project.isLoading()) {
            turn([&] {
                s.scheduler.runPending();
                s.scheduler.advance(ProjectManager::turnGap);
            });
            // Between turns the main thread is free; here it waits for the workers.
            if (s.project.isLoading()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        settle(state, s);
    }
    state.counters["inputs"] = double(s.mixer.inputs().size());
    state.counters["scenes"] = double(s.mixer.scenes().size());
    longest.report(state);
    state.counters["turns"] = turns / double(state.iterations());
}
BENCHMARK(BM_RecallShow64Inputs32Scenes8SlotsInTurns)
    ->ArgName("videos")
    ->Arg(0)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// ---- heavy shows within every limit, recalled into a console with its input strip ----

namespace {

constexpr int heavyInputs = 1024;
constexpr int heavyEntries = 990000;

QByteArray benchKey(int n) {
    return QStringLiteral("B0000000-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0')).toUtf8();
}

// A show of 1,024 inputs (cameras that are not plugged in: their tiles say Missing),
// within every limit of the reader, made heavy in one way. Written as text: the file is
// what a hostile (or careless) writer could make, not what a save writes.
QByteArray heavyShowFile(int kind) {
    QByteArray inputs;
    for (int i = 1; i <= heavyInputs; ++i)
        inputs += (i > 1 ? "," : "") + QByteArray(R"({"key":")") + benchKey(i) +
                  R"(","kind":"captureDevice","name":"Camera )" + QByteArray::number(i) +
                  R"(","deviceUniqueID":"usb-bench-)" + QByteArray::number(i) + R"("})";
    QByteArray muted, modes, gains;
    muted.reserve(kind == 0 ? qsizetype(heavyEntries) * 40 : 0);
    for (int i = 0; i < heavyEntries; ++i) {
        const QByteArray comma = i ? "," : "";
        switch (kind) {
        case 0: muted += comma + "\"" + benchKey(heavyInputs) + "\""; break;
        case 1: modes += comma + "\"" + benchKey(heavyInputs + 1 + i) + "\":\"fill\""; break;
        case 2: gains += comma + "\"" + benchKey(heavyInputs + 1 + i) + "\":0.5"; break;
        default: break;
        }
        if (kind == 3) break;
    }
    return R"({"version":1,"defaultFadeDuration":2.0,"inputs":[)" + inputs +
           R"(],"outputRouting":{},"screenAssignments":{},"aspectModes":{)" + modes + R"(},"mutedKeys":[)" + muted +
           R"(],"midiInputBindings":{},"midiActionBindings":{},"faderGains":{)" + gains + "}}";
}

// The console with no show, and its input strip showing the show's tiles.
struct StripConsole : BareConsole {
    std::unique_ptr<InputStripView> strip;

    StripConsole() {
        FrameView::setOpenGLAllowed(false);
        InputStripEnvironment env;
        env.mixer = &mixer;
        env.scheduler = &scheduler;
        strip = std::make_unique<InputStripView>(env);
        strip->resize(1600, 220);
        strip->show();
        QApplication::processEvents();
    }
    ~StripConsole() {
        strip.reset();
        for (const InputRef& in : InputList(mixer.inputs())) mixer.removeInput(in->id());
    }

    // Recalls `file` as the console does, timing every turn of the main loop: the work
    // posted to it, or the timers that fall due (the recall's next turn among them), each
    // with the strip's own events that follow (its layout and painting). Returns the
    // seconds from the start to the whole show in.
    double recall(const QString& file, LongestBlock& longest) {
        return replaceShow([&] { project.loadInTurns(file); }, longest);
    }
    // New Show as the console starts it, timed the same way.
    double newShow(LongestBlock& longest) {
        return replaceShow([&] { project.newShowInTurns(); }, longest);
    }
    double replaceShow(const std::function<void()>& begin, LongestBlock& longest) {
        const auto start = std::chrono::steady_clock::now();
        const auto turn = [&](const std::function<void()>& work) {
            longest.time([&] {
                work();
                QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                QApplication::processEvents();
            });
        };
        turn(begin);
        while (project.isLoading()) {
            turn([&] { scheduler.runPending(); });
            turn([&] { scheduler.advance(ProjectManager::turnGap); });
            // Between turns the main thread is free; here it waits for the workers.
            if (project.isLoading()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return secondsSince(start);
    }
};

} // namespace

// A show of 1,024 inputs, within every limit, recalled in turns over a show of 1,024
// inputs (the same file, recalled once before, untimed) in a console that shows its
// input strip. The file is heavy in one way: 990,000 copies of the last input's key in
// mutedKeys (about 38 MB), 990,000 aspectModes or faderGains entries, or nothing more
// (the replacement of 1,024 inputs by 1,024 alone). longest_turn_ms is the longest the
// main thread was held by one turn of its loop (goal: under 50); total_s the recall from
// its start to the whole show in (goal for the replacement: under 2); longest_turn_cpu_ms
// the main thread's own CPU time in its longest turn.
static void BM_RecallHeavyShowOver1024Inputs(benchmark::State& state) {
    const int kind = int(state.range(0));
    StripConsole console;
    const QString file = console.dir.filePath(QStringLiteral("Heavy %1.json").arg(kind));
    {
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        const QByteArray text = heavyShowFile(kind);
        out.write(text);
        state.counters["file_mb"] = double(text.size()) / (1024.0 * 1024.0);
    }
    {
        LongestBlock untimed;
        console.recall(file, untimed);
    }
    LongestBlock longest;
    double total = 0;
    for (auto _ : state) total += console.recall(file, longest);
    state.counters["inputs"] = double(console.mixer.inputs().size());
    state.counters["tiles"] = double(console.strip->tiles().size());
    state.counters["longest_turn_ms"] = longest.wall * 1e3;
    // The same turn's cost on a machine that is not shared.
    state.counters["longest_turn_cpu_ms"] = longest.cpu * 1e3;
    state.counters["total_s"] = total / double(state.iterations());
}
BENCHMARK(BM_RecallHeavyShowOver1024Inputs)
    ->ArgName("mutedKeys_aspectModes_faderGains_plain")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// New Show on a show of 1,024 inputs (the plain show above, recalled untimed before
// each run) in a console that shows its input strip, beside a recall of the same show
// over itself: longest_turn_ms is the longest the main thread was held by one turn of
// its loop during New Show (goal: under 50), recall_longest_turn_ms the same for the
// recall; total_s and recall_total_s the time from each one's start to its end.
static void BM_NewShowOf1024Inputs(benchmark::State& state) {
    StripConsole console;
    const QString file = console.dir.filePath(QStringLiteral("Plain.json"));
    {
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(heavyShowFile(3));
    }
    LongestBlock newShow, recall;
    double newShowTotal = 0, recallTotal = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            LongestBlock untimed;
            console.recall(file, untimed);
        }
        recallTotal += console.recall(file, recall);
        state.ResumeTiming();
        newShowTotal += console.newShow(newShow);
    }
    state.counters["inputs_before"] = double(heavyInputs);
    state.counters["inputs_after"] = double(console.mixer.inputs().size());
    state.counters["longest_turn_ms"] = newShow.wall * 1e3;
    state.counters["longest_turn_cpu_ms"] = newShow.cpu * 1e3;
    state.counters["total_s"] = newShowTotal / double(state.iterations());
    state.counters["recall_longest_turn_ms"] = recall.wall * 1e3;
    state.counters["recall_total_s"] = recallTotal / double(state.iterations());
}
BENCHMARK(BM_NewShowOf1024Inputs)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The recall's trace lines go to standard output; the figures are what matter here.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}

// ---- 64 media inputs recalled: what the players cost while nothing plays ------------

#include "sources/FfmpegMediaPlayer.h"

#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace {

long residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

int threadCount() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// A show of 64 inputs, each the same 2 s 1080p H.264 clip, saved once.
struct MediaShow {
    static constexpr int inputs = 64;
    QTemporaryDir dir;
    ManualScheduler scheduler;
    MemorySettings settings;
    AudioEngine engine{std::make_unique<NullAudioBackend>()};
    MixerState mixer{std::make_shared<AudioRoutingManager>(engine, scheduler), nullptr, scheduler, settings};
    CaptureInputManager capture{scheduler, std::make_unique<NoProbe>(), std::make_unique<NoMonitor>(),
                                std::make_shared<CaptureRegistry>(nullptr)};
    NDIInputManager ndi{scheduler, nullptr};
    OMTInputManager omt{scheduler, nullptr, nullptr, [] { return std::vector<std::string>{}; }};
    std::vector<std::weak_ptr<MediaFileInput>> opened;
    ProjectManager project{[this](const QString& path) {
                               auto input = MediaFileInput::open(path, scheduler);
                               opened.push_back(input);
                               return input;
                           },
                           scheduler};
    QString file = dir.filePath("Media Show.json");

    MediaShow() {
        project.setMixer(&mixer);
        project.setCaptureManager(&capture);
        project.setNDIManager(&ndi);
        project.setOMTManager(&omt);
        const QString clip = dir.filePath("clip.mp4");
        QProcess::execute("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=2", "-f",
                                     "lavfi", "-i", "sine=d=2", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
                                     "yuv420p", "-c:a", "aac", clip});
        for (int i = 0; i < inputs; ++i) {
            auto media = MediaFileInput::open(clip, scheduler);
            media->setName(QStringLiteral("Clip %1").arg(i + 1));
            mixer.addInput(std::make_shared<AnyInputSource>(media));
        }
        project.save(file, false);
        for (const InputRef& in : InputList(mixer.inputs())) mixer.removeInput(in->id());
    }

    // Every player has opened its file and filled what it reads ahead.
    void settle() {
        for (const auto& weak : opened)
            if (const auto input = weak.lock())
                if (auto* player = dynamic_cast<FfmpegMediaPlayer*>(&input->player())) player->settle();
        scheduler.runPending();
        std::erase_if(opened, [](const auto& weak) { return weak.expired(); });
    }
};

} // namespace

static void BM_Recall64MediaInputsResidentMemoryAndThreads(benchmark::State& state) {
    static MediaShow* show = new MediaShow;
    MediaShow& s = *show;
    const long residentBefore = residentBytes();
    const int threadsBefore = threadCount();
    for (auto _ : state) {
        s.project.load(s.file);
        s.settle();
    }
    const double media = double(s.mixer.inputs().size());
    state.counters["media_inputs"] = media;
    state.counters["resident_MB"] = double(residentBytes()) / (1 << 20);
    state.counters["threads"] = threadCount();
    state.counters["MB_per_input"] = double(residentBytes() - residentBefore) / (1 << 20) / media;
    state.counters["threads_per_input"] = double(threadCount() - threadsBefore) / media;
    for (const InputRef& in : InputList(s.mixer.inputs())) s.mixer.removeInput(in->id());
}
BENCHMARK(BM_Recall64MediaInputsResidentMemoryAndThreads)->Unit(benchmark::kMillisecond)->Iterations(2);
