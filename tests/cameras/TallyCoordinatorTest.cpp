/*
 * Drives a real mixer through cuts, fades, PIP and DSK changes and checks that TallyCoordinator
 * carries the resulting on-air state to two outputs: the tally that NDI senders receive and the
 * newest update held by the broadcaster. On the manual scheduler a test changes the mixer, calls
 * runPending so that queued work reaches the coordinator, and then reads both outputs; time moves
 * only through advance. The switches and shutDown are checked straight after the call, without
 * runPending. The last test swaps in the Qt scheduler and real time, where results have to be
 * waited for.
 */
#include "cameras/CamerasFakes.h"
#include "cameras/KalmoTallyBroadcaster.h"
#include "cameras/TallyCoordinator.h"
#include "core/QtScheduler.h"
#include "mixer/MixerFakes.h"
#include "platform/NetworkTestSupport.h"
#include "platform/ndi/Sender.h"
#include "sources/NDIInputManager.h"
#include "sources/NDIStreamInput.h"

#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {
using Lamps = std::pair<bool, bool>;  // on Program, on Preview
// The order is {Program, Preview}, so an input that is on air and also selected next is `both`,
// not one or the other.
const Lamps off{false, false}, program{true, false}, preview{false, true}, both{true, true};

// A mixer on virtual time, for cases that need no inputs.
struct MixerHolder {
    // Scheduler and settings stand before the mixer because its initializer uses them; members are
    // destroyed in reverse, so the mixer also goes first.
    ManualScheduler scheduler;
    MemorySettings settings;
    std::unique_ptr<MixerState> mixer = std::make_unique<MixerState>(
        std::make_shared<FakeAudioRouter>(), std::make_shared<FakeCompositor>(), scheduler, settings);
};

// One counter serves every base name, so a first fixture gets "A tally 1" and "B tally 2" and the
// next one "A tally 3". No two senders made in one process share a source name, even if an earlier
// one is still known on the network.
std::string uniqueName(const char* base) {
    static int next = 0;
    return std::string(base) + " tally " + std::to_string(++next);
}
} // namespace

// Two NDI cameras "A" and "B" (receiving, each with its sender on the in-process
// network), a plain input "C" and an NDI input "D" without a receiver.
class Tally : public MixerFixture {
protected:
    Tally() {
        for (const char* name : {"A", "B"}) {
            const std::string source = uniqueName(name);
            ndi::SenderSettings s;
            s.name = source;
            senders[name] = ndi::Sender::create(s);
            // The input is called plain "A" while its source carries the unique name; the
            // published lists are compared with the plain one.
            auto input = std::make_shared<NDIStreamInput>(name, QString::fromStdString(ndi::fullSourceName(source)),
                                                          scheduler, nullptr);
            add(input)->startReceiver();
            ndiInputs[name] = input;
        }
        addPlain("C");
        ndiInputs["D"] = add(std::make_shared<NDIStreamInput>("D", "NOWHERE (D)", scheduler, nullptr));
        // Joining the show started its receiver; "D" is the input that has none.
        ndiInputs["D"]->stopReceiver();
        // Lamps are read at the sender's end, so both receivers must be connected before a test
        // can expect a tally to arrive there.
        for (const char* name : {"A", "B"})
            EXPECT_TRUE(eventually([&] { return senders[name]->connectionCount() == 1; }));
        // The coordinator takes ownership of the broadcaster, so the raw pointer is taken before
        // the move. It is valid only as long as the coordinator lives.
        auto broadcaster = std::make_unique<KalmoTallyBroadcaster>(&discovery, QHostAddress::LocalHost);
        service = broadcaster.get();
        coordinator = std::make_unique<TallyCoordinator>(*mixer, scheduler, settings, std::move(broadcaster));
        scheduler.runPending();
    }
    // The coordinator refers to the mixer and must go before it. The mixer belongs to the base
    // class and would otherwise outlive all members here, so it is reset by hand once the
    // fixture's own references to the inputs are dropped.
    ~Tally() override {
        coordinator.reset();
        ndiInputs.clear();
        mixer.reset();
    }
    // What the camera of `name` shows, as its sender sees it.
    Lamps lamps(const char* name) const {
        // Works for "A" and "B" only: "C" and "D" have no sender, and at() throws for them.
        const auto t = senders.at(name)->tally();
        return {t.onProgram, t.onPreview};
    }
    // Reads what the input itself remembers, which needs no receiver or connection.
    Lamps flags(const char* name) const {
        const auto& in = ndiInputs.at(name);
        return {in->tallyOnProgram(), in->tallyOnPreview()};
    }
    // The member pointer picks which list of the newest update to return. "<nothing>" stands for
    // no update at all, so that case can't pass for an update with an empty list.
    QStringList published(QStringList KalmoTallyProtocol::Update::*field) const {
        const auto latest = service->latest();
        return latest ? (*latest).*field : QStringList{"<nothing>"};
    }

    // Declared first and so destroyed last, after the senders and inputs that use NDI. Likewise
    // `discovery` outlives the coordinator, whose broadcaster holds a pointer to it.
    NdiSession session;
    std::map<std::string, std::unique_ptr<ndi::Sender>> senders;
    std::map<std::string, std::shared_ptr<NDIStreamInput>> ndiInputs;
    FakeServiceDiscovery discovery;
    KalmoTallyBroadcaster* service = nullptr;
    std::unique_ptr<TallyCoordinator> coordinator;
};

// The rows form one continuous show: each starts from the state the row before it left, so
// inserting, removing or reordering one changes what the later rows must expect.
TEST_F(Tally, StateTableThroughCutsFadesTheTBarPIPAndDSK) {
    using Update = KalmoTallyProtocol::Update;
    // `a` and `b` are the lamps of cameras A and B; the lists are the published names. C has no
    // camera here, so its PIP row shows up in the lists alone.
    struct Step {
        const char* name;
        std::function<void()> act;
        Lamps a, b;
        QStringList program, preview;
    };
    // During a transition both inputs count as on Program, and the outgoing one is already on
    // Preview too. With A on air and B next, the fade gives A `both` and B `program`; only after
    // 1.9 + 0.1 s does A drop to `preview`. The T-bar at 0.4 does the same with the roles swapped,
    // and 1.0 completes it.
    const Step steps[] = {
        {"nothing on air", [] {}, off, off, {}, {}},
        {"A on Preview", [&] { mixer->setPreviewInputID(id("A")); }, preview, off, {}, {"A"}},
        {"cut A to Program", [&] { mixer->cut(); }, program, off, {"A"}, {}},
        {"B on Preview", [&] { mixer->setPreviewInputID(id("B")); }, program, preview, {"A"}, {"B"}},
        {"fade under way: A still on Program", [&] { mixer->fade(); }, both, program, {"A", "B"}, {"A"}},
        {"1.9 s into the 2 s fade", [&] { scheduler.advance(1.9); }, both, program, {"A", "B"}, {"A"}},
        {"the fade ends", [&] { scheduler.advance(0.1); }, preview, program, {"B"}, {"A"}},
        {"T-bar at 0.4", [&] { mixer->setManualTransitionProgress(0.4); }, program, both, {"A", "B"}, {"B"}},
        {"T-bar home", [&] { mixer->setManualTransitionProgress(1.0); }, program, preview, {"A"}, {"B"}},
        {"B in a PIP slot and on Preview", [&] { mixer->showPIP(1, id("B"), 0.0); }, program, both, {"A", "B"}, {"B"}},
        {"C in a PIP slot", [&] { mixer->showPIP(2, id("C"), 0.0); }, program, both, {"A", "B", "C"}, {"B"}},
        {"PIP slots off",
         [&] {
             mixer->hidePIP(1, 0.0);
             mixer->hidePIP(2, 0.0);
         }, program, preview, {"A"}, {"B"}},
        {"B on DSK 2", [&] { mixer->setDskInputIDs({std::nullopt, id("B")}); }, program, both, {"A", "B"}, {"B"}},
        {"DSK cleared", [&] { mixer->setDskInputIDs({std::nullopt, std::nullopt}); }, program, preview, {"A"}, {"B"}},
        {"cut: the two swap at once", [&] { mixer->cut(); }, preview, program, {"B"}, {"A"}},
    };
    for (const Step& s : steps) {
        // The clock stands still unless the step itself advances it, so cuts and the PIP changes
        // given 0.0 must show their full result from pending work alone.
        s.act();
        scheduler.runPending();
        EXPECT_EQ(lamps("A"), s.a) << s.name;
        EXPECT_EQ(lamps("B"), s.b) << s.name;
        EXPECT_EQ(published(&Update::program), s.program) << s.name;
        EXPECT_EQ(published(&Update::preview), s.preview) << s.name;
        // The input list names the whole show in the order of joining, whatever is on air.
        EXPECT_EQ(published(&Update::inputs), (QStringList{"A", "B", "C", "D"})) << s.name;
    }
}

TEST_F(Tally, AnInputWithoutAReceiverKeepsItsFlagsForWhenItStarts) {
    mixer->setPreviewInputID(id("D"));
    scheduler.runPending();
    // Checked through the input's flags, because no sender exists that could show a lamp for "D".
    EXPECT_EQ(flags("D"), preview);
    EXPECT_FALSE(ndiInputs["D"]->isReceiving());
}

TEST_F(Tally, CameraLightsOffDarkensEveryCameraButTheNetworkLinesGoOn) {
    mixer->setPreviewInputID(id("A"));
    mixer->cut();
    mixer->setPreviewInputID(id("B"));
    scheduler.runPending();
    // Without a lit lamp first, the darkness expected below would prove nothing.
    ASSERT_EQ(lamps("A"), program);
    coordinator->setDrivesCameraLights(false);
    // No runPending comes between the switch and this check: the lamps must change within the call
    // itself, and so must the relighting further down.
    EXPECT_EQ(lamps("A"), off);
    EXPECT_EQ(lamps("B"), off);
    EXPECT_EQ(settings.boolValue(TallyCoordinator::cameraLightsKey), false);
    EXPECT_EQ(published(&KalmoTallyProtocol::Update::program), QStringList{"A"});
    coordinator->setDrivesCameraLights(true);
    EXPECT_EQ(lamps("A"), program);
    EXPECT_EQ(lamps("B"), preview);
}

TEST_F(Tally, PublishingOffStopsTheServiceAndOnStartsItWithTheStateOfNow) {
    EXPECT_TRUE(service->isListening());
    coordinator->setPublishesOnNetwork(false);
    EXPECT_FALSE(service->isListening());
    EXPECT_EQ(settings.boolValue(TallyCoordinator::publishKey), false);
    mixer->setPreviewInputID(id("C"));
    scheduler.runPending();
    // The newest update from before the switch is still held, with its empty preview list. Had the
    // change to C been published meanwhile, "C" would stand here.
    EXPECT_EQ(published(&KalmoTallyProtocol::Update::preview), QStringList{}) << "nothing published while off";
    // Turning it on must publish the current state within the call, since no mixer change follows
    // that could trigger it.
    coordinator->setPublishesOnNetwork(true);
    EXPECT_TRUE(service->isListening());
    EXPECT_EQ(published(&KalmoTallyProtocol::Update::preview), QStringList{"C"});
}

TEST_F(Tally, ANameChangeAloneTriggersNothingAndGoesOutWithTheNextChange) {
    ndiInputs["A"]->setName("Alpha");
    scheduler.runPending();
    EXPECT_EQ(published(&KalmoTallyProtocol::Update::inputs), (QStringList{"A", "B", "C", "D"}));
    // Any tally change will do: the update it causes carries all names as they are at that moment,
    // so "Alpha" appears although the change concerns C.
    mixer->setPreviewInputID(id("C"));
    scheduler.runPending();
    EXPECT_EQ(published(&KalmoTallyProtocol::Update::inputs), (QStringList{"Alpha", "B", "C", "D"}));
}

TEST_F(Tally, ShutDownTurnsEveryCameraOffAndNothingRelightsIt) {
    mixer->setPreviewInputID(id("A"));
    mixer->cut();
    mixer->setPreviewInputID(id("B"));
    scheduler.runPending();
    ASSERT_EQ(lamps("A"), program);
    coordinator->shutDown();
    EXPECT_EQ(lamps("A"), off);
    EXPECT_EQ(lamps("B"), off);
    EXPECT_FALSE(service->isListening());
    // A coordinator still following the mixer would now light B for Program and A for Preview.
    mixer->cut();
    scheduler.runPending();
    EXPECT_EQ(lamps("A"), off);
    EXPECT_EQ(lamps("B"), off);
}

TEST(TallySwitches, AbsentKeysComeUpTrueAndAreWritten) {
    struct Case {
        const char* name;
        std::optional<QVariant> lights, publish;
        bool expectedLights, expectedPublish;
    };
    // Absent and unreadable values both come up true, and "maybe" is overwritten with true in the
    // settings. The text "false" counts as a real false, so it is kept and the service doesn't
    // listen.
    const Case cases[] = {
        {"both absent", std::nullopt, std::nullopt, true, true},
        {"stored false", QVariant(false), QVariant("false"), false, false},
        {"not a Boolean", QVariant("maybe"), QVariant(true), true, true},
    };
    for (const Case& c : cases) {
        MixerHolder holder;
        // Must be stored before the coordinator is built, because the checks follow its
        // construction directly.
        if (c.lights) holder.settings.setValue(TallyCoordinator::cameraLightsKey, *c.lights);
        if (c.publish) holder.settings.setValue(TallyCoordinator::publishKey, *c.publish);
        auto broadcaster = std::make_unique<KalmoTallyBroadcaster>(nullptr, QHostAddress::LocalHost);
        KalmoTallyBroadcaster* service = broadcaster.get();
        TallyCoordinator coordinator(*holder.mixer, holder.scheduler, holder.settings, std::move(broadcaster));
        EXPECT_EQ(coordinator.drivesCameraLights(), c.expectedLights) << c.name;
        EXPECT_EQ(coordinator.publishesOnNetwork(), c.expectedPublish) << c.name;
        EXPECT_EQ(holder.settings.boolValue(TallyCoordinator::cameraLightsKey), c.expectedLights) << c.name;
        EXPECT_EQ(holder.settings.boolValue(TallyCoordinator::publishKey), c.expectedPublish) << c.name;
        EXPECT_EQ(service->isListening(), c.expectedPublish) << c.name;
    }
}

namespace {
// A scheduler whose first timer runs half a millisecond before it is due: a clock that
// disagrees with the mixer's by a hair.
class EarlyTimers final : public Scheduler {
public:
    explicit EarlyTimers(ManualScheduler& inner) : inner_(inner) {}
    void post(std::function<void()> fn) override { inner_.post(std::move(fn)); }
    TimerHandle after(double seconds, std::function<void()> fn) override {
        // The exchange hands out the half millisecond once and leaves zero, so a second timer,
        // such as the one for another look, runs on time. The mixer keeps using the inner
        // scheduler and is never early.
        const double early = std::exchange(early_, 0.0);
        return inner_.after(std::max(0.0, seconds - early), std::move(fn));
    }
    TimerHandle every(double seconds, std::function<void()> fn) override {
        return inner_.every(seconds, std::move(fn));
    }
    double now() const override { return inner_.now(); }

private:
    ManualScheduler& inner_;
    double early_ = 0.0005;
};
} // namespace

class FadeEnd : public MixerFixture {
protected:
    QStringList publishedProgram(KalmoTallyBroadcaster& service) const {
        const auto latest = service.latest();
        return latest ? latest->program : QStringList{"<nothing>"};
    }
    FakeServiceDiscovery discovery;
};

TEST_F(FadeEnd, ARefreshThatFindsTheFadeStillUnderWayLooksAgainAtItsEnd) {
    addPlainInputs(2);
    EarlyTimers early(scheduler);
    auto broadcaster = std::make_unique<KalmoTallyBroadcaster>(&discovery, QHostAddress::LocalHost);
    KalmoTallyBroadcaster& service = *broadcaster;
    TallyCoordinator coordinator(*mixer, early, settings, std::move(broadcaster));
    mixer->setPreviewInputID(id("A"));
    mixer->cut();
    mixer->setPreviewInputID(id("B"));
    mixer->fade(id("B"), 2.0);
    scheduler.runPending();
    ASSERT_EQ(publishedProgram(service), (QStringList{"A", "B"}));
    // The coordinator's shortened timer is due at 2.0 - 0.0005 = 1.9995 s, when the mixer's fade
    // has half a millisecond left. The refresh must then set another timer for the rest, or A
    // would stay on Program.
    scheduler.advance(2.0 - 0.0005);
    EXPECT_EQ(publishedProgram(service), (QStringList{"A", "B"})) << "the early refresh found the fade under way";
    scheduler.advance(0.0005);
    EXPECT_EQ(publishedProgram(service), QStringList{"B"}) << "A leaves Program at the fade's end";
    // Both clocks share this scheduler's timers, so the count would reveal a leftover from either
    // the mixer or the coordinator.
    EXPECT_EQ(scheduler.activeTimerCount(), 0u) << "nothing more is scheduled once the fade is over";
}

// On the application's own scheduler, over many short fades whose lengths hold every
// fraction of a millisecond: each one's end takes the outgoing input off Program.
TEST(FadeEndOnTheQtScheduler, EveryFadeEndsWithOnlyTheIncomingInputOnProgram) {
    QObject context;
    QtScheduler scheduler(&context);
    MemorySettings settings;
    MixerState mixer(std::make_shared<FakeAudioRouter>(), std::make_shared<FakeCompositor>(), scheduler, settings);
    std::vector<std::shared_ptr<FakeInput>> inputs{std::make_shared<FakeInput>("A"), std::make_shared<FakeInput>("B")};
    for (const auto& in : inputs) mixer.addInput(std::make_shared<AnyInputSource>(in));
    FakeServiceDiscovery discovery;
    auto broadcaster = std::make_unique<KalmoTallyBroadcaster>(&discovery, QHostAddress::LocalHost);
    KalmoTallyBroadcaster& service = *broadcaster;
    TallyCoordinator coordinator(mixer, scheduler, settings, std::move(broadcaster));
    mixer.setPreviewInputID(inputs[0]->id());
    mixer.cut();
    const auto program = [&] {
        const auto latest = service.latest();
        return latest ? latest->program : QStringList{"<nothing>"};
    };
    ASSERT_TRUE(waitFor([&] { return program() == QStringList{"A"}; }));

    // Even rounds bring in B and odd ones A, so the incoming input is always the one off air. Each
    // of the 20 lengths comes up ten times.
    for (int i = 0; i < 200; ++i) {
        const auto& incoming = inputs[std::size_t((i + 1) % 2)];
        mixer.setPreviewInputID(incoming->id());
        // 3.0 to 4.9 ms in steps of 0.1 ms.
        mixer.fade(incoming->id(), 0.003 + 0.0001 * (i % 20));
        // The list must hold the incoming name alone. Nothing touches the mixer while waiting, so
        // a missed refresh at the fade's end would leave both names there until the wait gives up.
        ASSERT_TRUE(waitFor([&] { return program() == QStringList{incoming->name()}; }, 2000))
            << "fade " << i << " left " << program().join(", ").toStdString() << " on Program";
    }
}
