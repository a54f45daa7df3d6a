// Feeds arbitrary bytes to the show file's reader, and recalls every document that
// reads into a small live show: a file from outside must never crash the show, hang it
// or make it allocate without bound. Built as a libFuzzer target with clang (make
// fuzz-project), and as a corpus replay that runs with the tests.
#include "audio/AudioEngine.h"
#include "audio/NullAudioBackend.h"
#include "audiorouting/AudioRoutingManager.h"
#include "core/ManualScheduler.h"
#include "core/MemorySettings.h"
#include "mixer/MixerState.h"
#include "project/KalmoProjectFile.h"
#include "project/ProjectManager.h"
#include "sources/CaptureInputManager.h"
#include "sources/CaptureRegistry.h"
#include "sources/NDIInputManager.h"
#include "sources/OMTInputManager.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

namespace {

class NoProbe final : public kalmo::V4L2DeviceProbe {
public:
    std::vector<QString> videoNodes() override { return {}; }
    std::optional<v4l2_capability> queryCapabilities(const QString&) override { return std::nullopt; }
    std::vector<kalmo::V4L2ByIdLink> byIdLinks() override { return {}; }
    bool hasAudio(const QString&) override { return false; }
};

class NoMonitor final : public kalmo::CaptureHotplugMonitor {
public:
    bool start(std::function<void(const kalmo::CaptureHotplugEvent&)>) override { return false; }
    void stop() override {}
};

struct Show {
    kalmo::ManualScheduler scheduler;
    kalmo::MemorySettings settings;
    kalmo::AudioEngine engine{std::make_unique<kalmo::NullAudioBackend>()};
    kalmo::MixerState mixer{std::make_shared<kalmo::AudioRoutingManager>(engine, scheduler), nullptr, scheduler, settings};
    kalmo::CaptureInputManager capture{scheduler, std::make_unique<NoProbe>(), std::make_unique<NoMonitor>(),
                                       std::make_shared<kalmo::CaptureRegistry>(nullptr)};
    kalmo::NDIInputManager ndi{scheduler, nullptr};
    kalmo::OMTInputManager omt{scheduler, nullptr, nullptr, [] { return std::vector<std::string>{}; }};
    // Media files are not opened: the reader and the load's rules are what is tested.
    kalmo::ProjectManager project{[](const QString&) { return nullptr; }};
    QString path = QDir::temp().filePath(QStringLiteral("kalmo-project-fuzz-%1.json").arg(QCoreApplication::applicationPid()));
    Show() {
        project.setMixer(&mixer);
        project.setCaptureManager(&capture);
        project.setNDIManager(&ndi);
        project.setOMTManager(&omt);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int argc = 1;
    static char name[] = "project_fuzz";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QGuiApplication(argc, argv);
    }();
    static Show* show = new Show;
    (void)app;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const kalmo::KalmoProjectFile file = kalmo::KalmoProjectFile::decode(bytes);
        // What reads must also write, and read back the same.
        try {
            if (!(kalmo::KalmoProjectFile::decode(file.encodePretty()) == file)) __builtin_trap();
        } catch (const kalmo::EncodeError&) {
        }
    } catch (const kalmo::DecodeError&) {
        return 0;
    }
    QFile out(show->path);
    if (!out.open(QIODevice::WriteOnly)) return 0;
    out.write(bytes);
    out.close();
    try {
        show->project.load(show->path);
    } catch (const std::exception&) {
    }
    show->scheduler.advance(0.1);
    QFile::remove(show->path);
    return 0;
}
