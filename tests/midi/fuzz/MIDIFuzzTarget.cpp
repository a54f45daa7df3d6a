// Feeds arbitrary bytes through the MIDI parser and the receiver's dispatch, learning
// and LED feedback, driving a small show with the hardware profile and learnt bindings.
// The first byte picks the set-up, the rest is cut into packets (each led by its
// length). Built as a libFuzzer target with clang (make fuzz-midi), and as a corpus
// replay that runs with the tests.
#include "audio/AudioEngine.h"
#include "audio/NullAudioBackend.h"
#include "audiorouting/AudioRoutingManager.h"
#include "core/ManualScheduler.h"
#include "core/MemorySettings.h"
#include "midi/MIDIPacketParser.h"
#include "midi/MIDIPort.h"
#include "midi/MIDIReceiver.h"
#include "midi/QuietMIDIPort.h"
#include "mixer/MixerState.h"

#include <QCoreApplication>
#include <QLoggingCategory>

namespace {

// A silent still image. Each object gets a fresh id, so the show's four inputs can be told apart.
class StillInput final : public kalmo::InputSource {
public:
    StillInput() : InputSource(QUuid::createUuid(), QStringLiteral("In"), true) {}
    kalmo::InputKind kind() const override { return kalmo::InputKind::stillImage; }
    bool hasAudio() const override { return false; }
};

struct Show {
    // Members are built in this order and destroyed in reverse. The mixer and receiver refer to
    // those above them, so they must stay below.
    kalmo::ManualScheduler scheduler;
    kalmo::MemorySettings settings;
    kalmo::AudioEngine engine{std::make_unique<kalmo::NullAudioBackend>()};
    kalmo::MixerState mixer{std::make_shared<kalmo::AudioRoutingManager>(engine, scheduler), nullptr, scheduler, settings};
    // Ownership passes to the receiver on the next line; this pointer only keeps access to the
    // port's handler.
    kalmo::test::QuietMIDIPort* port = new kalmo::test::QuietMIDIPort;
    kalmo::MIDIReceiver receiver{scheduler, std::unique_ptr<kalmo::MIDIPort>(port)};
    QUuid scene;
    Show() {
        for (int i = 0; i < 4; ++i)
            mixer.addInput(std::make_shared<kalmo::AnyInputSource>(std::make_shared<StillInput>()));
        scene = mixer.addScene(QStringLiteral("S"));
        receiver.configure(&mixer, {}, {}, {}, {});
        receiver.start();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // QCoreApplication keeps references to argc and argv, so both must live as long as it does.
    static int argc = 1;
    static char name[] = "midi_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    // Built once and reused, so mixer state carries over from one input to the next.
    static Show* show = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("kalmo.MIDIReceiver.info=false"));
        return new Show;
    }();
    (void)app;
    // Without a first byte there is no set-up to read.
    if (size == 0) return 0;
    using namespace kalmo;
    MIDIReceiver& r = show->receiver;
    // Bit 0 picks the profile, bits 1 to 3 the learning target and the top four bits the PIP
    // index. For 0x25 the profile is applied, the target is an input (2), the PIP index is 2 and
    // the input is 37 % 4 = 1.
    const std::uint8_t setup = data[0];
    if (setup & 1)
        r.applyHardwareProfile();
    else
        r.clearHardwareProfile();
    const auto& inputs = show->mixer.inputs();
    const QUuid someInput = inputs[setup % inputs.size()]->id();
    r.setBindings({{someInput, {MIDITrigger::Kind::noteOn, 0, 60}}});
    r.setPreviewBindings({{someInput, {MIDITrigger::Kind::noteOff, 0, 61}}});
    r.setSceneBindings({{show->scene, {MIDITrigger::Kind::controlChange, 0, 20}}});
    r.setPipToggleBindings({{(setup >> 4) % 7, {MIDITrigger::Kind::noteOn, 1, 62}}});
    // Other values clear the target, so learning left over from the previous run does not carry
    // on.
    switch ((setup >> 1) & 7) {
    case 1: r.setLearningTarget(MIDILearnTarget::fader()); break;
    case 2: r.setLearningTarget(MIDILearnTarget::input(someInput)); break;
    case 3: r.setLearningTarget(MIDILearnTarget::countdownTimerPreset(setup)); break;
    default: r.setLearningTarget(std::nullopt); break;
    }

    MIDIPacketList packets;
    for (size_t i = 1; i < size;) {
        // A length of 0 to 15, cut to the bytes that remain. With size 5 and 0x1F at index 1, 15
        // becomes 3. The loop condition keeps size - i - 1 from wrapping below zero.
        const size_t length = std::min<size_t>(data[i] % 16, size - i - 1);
        packets.emplace_back(data + i + 1, data + i + 1 + length);
        // Moves on by at least one byte, so zero lengths give empty packets but the loop still
        // ends.
        i += 1 + length;
    }
    (void)MIDIPacketParser::parse(packets);
    show->port->handler(packets);
    // Dispatches what the handler queued; the advance then runs the LED rounds up to 0.1 s.
    show->scheduler.runPending();
    show->scheduler.advance(0.2);
    return 0;
}
