// Save and recall of a show of 64 inputs, 32 scenes and 8 PIP slots, without media
// copies. The inputs are pictures with files (1920 x 1080 PNG), colour cards, cameras that
// are not plugged in and, in the second show, 16 video files (1280 x 720 H.264) in place
// of 16 of the cameras. A recall runs on the main thread from start to end, so its time
// is also the longest the main thread is held while the inputs come back.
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

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <map>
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
    ProjectManager project{[this](const QString& path) { return MediaFileInput::open(path, scheduler); }};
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

static void BM_RecallShow64Inputs32Scenes8Slots(benchmark::State& state) {
    Show& s = show(int(state.range(0)));
    for (auto _ : state) {
        s.project.load(s.file);
        state.PauseTiming();
        // The players open their files on their own threads; let them settle.
        s.scheduler.advance(0.5);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["inputs"] = double(s.mixer.inputs().size());
    state.counters["scenes"] = double(s.mixer.scenes().size());
}
BENCHMARK(BM_RecallShow64Inputs32Scenes8Slots)->ArgName("videos")->Arg(0)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The recall's trace lines go to standard output; the figures are what matter here.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
