// Feeds arbitrary bytes to the OSC reader and to the command table of a receiver that
// drives a small show. Built as a libFuzzer target with clang (make fuzz-osc), and as a
// corpus replay that runs with the tests.
#include "audio/AudioEngine.h"
#include "audio/NullAudioBackend.h"
#include "audiorouting/AudioRoutingManager.h"
#include "control/OSCReceiver.h"
#include "core/ManualScheduler.h"
#include "core/MemorySettings.h"
#include "mixer/MixerState.h"

#include <QCoreApplication>

namespace {

class StillInput final : public kalmo::InputSource {
public:
    StillInput() : InputSource(QUuid::createUuid(), QStringLiteral("In"), true) {}
    kalmo::InputKind kind() const override { return kalmo::InputKind::stillImage; }
    bool hasAudio() const override { return false; }
};

struct Show {
    kalmo::ManualScheduler scheduler;
    kalmo::MemorySettings settings;
    kalmo::AudioEngine engine{std::make_unique<kalmo::NullAudioBackend>()};
    kalmo::MixerState mixer{std::make_shared<kalmo::AudioRoutingManager>(engine, scheduler), nullptr, scheduler, settings};
    kalmo::OSCReceiver receiver{scheduler};
    Show() {
        for (int i = 0; i < 4; ++i) mixer.addInput(std::make_shared<kalmo::AnyInputSource>(std::make_shared<StillInput>()));
        mixer.addScene(QStringLiteral("S"));
        receiver.configure(&mixer, {}, {}, {}, {}, {}, {});
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int argc = 1;
    static char name[] = "osc_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    static Show* show = new Show;
    (void)app;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)kalmo::OSCReceiver::parse(bytes);
    show->receiver.handle(bytes);
    show->scheduler.advance(0.1);
    return 0;
}
