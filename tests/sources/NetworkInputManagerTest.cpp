/*
 * Runs the network input managers against senders opened by the tests, mostly as typed tests
 * repeated for each protocol kind. Discovery polls run on virtual time, while connections and
 * receiver threads need real time, so a test advances the scheduler to find a source and then
 * waits with eventually() or pump() for traffic. A manager lists one input for each source found
 * and drops it when the source goes, but an input that is in the mixer's show goes on receiving.
 * configure() gives the manager that mixer, and tests of tally, canvas quality and blinking
 * sources call it before start().
 */
#include "mixer/MixerFakes.h"
#include "sources/MissingSourceInput.h"
#include "sources/NetworkInputRig.h"

using namespace kalmo;
using namespace kalmo::test;

namespace {

// K supplies the manager, input and sender types of one protocol along with its helper functions,
// so that one test body serves every kind.
template <class K>
class NetworkManager : public NetworkRig<K> {
protected:
    NetworkManager() {
        router = std::make_shared<FakeAudioRouter>();
        mixer = std::make_unique<MixerState>(router, std::make_shared<FakeCompositor>(), this->scheduler, settings);
        manager = std::make_unique<typename K::Manager>(this->scheduler, this->engine.get());
    }
    ~NetworkManager() override {
        // The manager goes first, while the mixer it may have been configured with still exists;
        // both go before the base rig that holds the scheduler and the engine.
        manager.reset();
        mixer.reset();
    }

    // The listed input of the source `full`, null when it is not listed.
    std::shared_ptr<typename K::Input> listed(const std::string& full) const {
        for (const auto& in : manager->sources())
            if (K::keyOf(*in) == full) return in;
        return nullptr;
    }
    void addToShow(const std::shared_ptr<InputSource>& input) {
        mixer->addInput(std::make_shared<AnyInputSource>(input));
    }

    // Declared ahead of the mixer, which is built on it, and therefore destroyed after it.
    MemorySettings settings;
    std::shared_ptr<FakeAudioRouter> router;
    std::unique_ptr<MixerState> mixer;
    std::unique_ptr<typename K::Manager> manager;
};

TYPED_TEST_SUITE(NetworkManager, NetworkKinds, NetworkKindNames);

TYPED_TEST(NetworkManager, ASenderIsFoundWithinOnePollBecomesAShowInputWithTallyAndGoesWhenDestroyed) {
    auto& manager = *this->manager;
    manager.configure(this->mixer.get());
    manager.start();
    const std::string name = uniqueSourceName("Camera");
    const std::string full = TypeParam::fullName(name);
    auto sender = TypeParam::openSender(name);
    this->scheduler.advance(TypeParam::Manager::pollInterval);
    auto listed = this->listed(full);
    ASSERT_TRUE(listed) << "found within one poll";
    EXPECT_EQ(listed->name(), QString::fromStdString(name)) << "the text inside the parentheses";
    EXPECT_FALSE(listed->isReceiving()) << "a listed source receives only when started";

    // The add-input sheet adds a new input for the listed source.
    auto input = manager.makeInput(listed->name(), QString::fromStdString(full));
    // The listed input is only the entry in the list; the show gets a separate one with its own
    // id, so the two can start and stop independently.
    EXPECT_NE(input->id(), listed->id());
    this->addToShow(input);
    input->startReceiver();
    // The connection is made in real time, which advancing the scheduler does not drive. Sending
    // before it stands could lose the picture.
    ASSERT_TRUE(eventually([&] { return sender->connectionCount() == 1; }));
    const auto picture = patternPicture(32, 8, 128, 9);
    ASSERT_TRUE(TypeParam::sendPicture(*sender, picture, 32, 8, 128));
    ASSERT_TRUE(TypeParam::sendAudio(*sender, patternAudio(2, 480, 480), 48000, 2, 480));
    ASSERT_TRUE(this->pump([&] { return input->latestPixelBuffer() && input->latestAudioBuffer(); }));
    EXPECT_TRUE(showsPattern(*input->latestPixelBuffer(), 9));
    EXPECT_TRUE(carriesAudioPattern(*input->latestAudioBuffer()));

    // Tally follows Preview and Program.
    EXPECT_EQ(TypeParam::tally(*sender), std::make_pair(false, false));
    // The pair reads Program first, then Preview: selecting the input for Preview gives (false,
    // true), and the cut turns it into (true, false).
    this->mixer->setPreviewInputID(input->id());
    EXPECT_EQ(TypeParam::tally(*sender), std::make_pair(false, true));
    this->mixer->cut();
    EXPECT_EQ(TypeParam::tally(*sender), std::make_pair(true, false));
    // The mixer finds the very object that was added, through its wrapper, as the live source to
    // control.
    EXPECT_EQ(this->mixer->liveAudioSource(input->id()).get(), static_cast<LiveAudioSource*>(input.get()));
    EXPECT_EQ(input->lastRequestedVolume(), 1.0f) << "the take handed the audio to it";
    this->mixer->setProgramInputID(std::nullopt);
    EXPECT_EQ(TypeParam::tally(*sender), std::make_pair(false, false));

    // The source goes: the listed input stops and leaves the list; the show's own
    // input is left alone.
    listed->startReceiver();
    // One thread belongs to the listed input and one to the show's. When the source goes, the
    // listed one ends and a single thread is left.
    ASSERT_TRUE(eventually([&] { return threadsNamed(TypeParam::threadName) == 2; }));
    sender.reset();
    this->scheduler.advance(TypeParam::Manager::pollInterval);
    EXPECT_FALSE(this->listed(full));
    EXPECT_FALSE(listed->isReceiving());
    // The show's input keeps its receiver although nothing is sending, so that it can pick the
    // source up again.
    EXPECT_TRUE(input->isReceiving());
    EXPECT_EQ(threadsNamedAfterJoin(TypeParam::threadName, 1), 1);

    // Leaving the show ends the input's receiving.
    this->mixer->removeInput(input->id());
    EXPECT_FALSE(input->isReceiving());
    EXPECT_EQ(threadsNamedAfterJoin(TypeParam::threadName), 0);
}

TYPED_TEST(NetworkManager, ASourceThatStaysKeepsItsInputAndAReturningOneIsNew) {
    auto& manager = *this->manager;
    manager.start();
    const std::string a = uniqueSourceName("Stays"), b = uniqueSourceName("Goes");
    auto senderA = TypeParam::openSender(a);
    auto senderB = TypeParam::openSender(b);
    int changes = 0;
    QObject::connect(&manager, &TypeParam::Manager::sourcesChanged, [&] { ++changes; });
    this->scheduler.advance(1.0);
    auto firstA = this->listed(TypeParam::fullName(a));
    auto firstB = this->listed(TypeParam::fullName(b));
    ASSERT_TRUE(firstA && firstB);
    // Two new sources found in the same poll are published with one signal, not one for each
    // source.
    EXPECT_EQ(changes, 1);

    this->scheduler.advance(1.0);
    EXPECT_EQ(this->listed(TypeParam::fullName(a)), firstA);
    EXPECT_EQ(this->listed(TypeParam::fullName(b)), firstB);
    EXPECT_EQ(changes, 1) << "an unchanged list is not published again";

    senderB.reset();
    this->scheduler.advance(1.0);
    EXPECT_EQ(this->listed(TypeParam::fullName(a)), firstA);
    EXPECT_FALSE(this->listed(TypeParam::fullName(b)));
    // The poll without B has dropped its input, so the same name now leads to a new one. firstB is
    // still held here, which keeps its id available for the comparison.
    senderB = TypeParam::openSender(b);
    this->scheduler.advance(1.0);
    auto secondB = this->listed(TypeParam::fullName(b));
    ASSERT_TRUE(secondB);
    EXPECT_NE(secondB->id(), firstB->id()) << "a returning source is a new input";
    EXPECT_EQ(this->listed(TypeParam::fullName(a)), firstA);
}

TYPED_TEST(NetworkManager, ANameReportedTwiceInOnePollGivesOneInput) {
    std::vector<std::string> names{"HOST (Twice)", "HOST (Twice)", "", "HOST (Once)"};
    // The callback reads names by reference, so changing the vector changes what the next poll
    // reports.
    auto manager = TypeParam::managerReporting(this->scheduler, this->engine.get(), [&] { return names; });
    manager->start();
    manager->pollSources();
    // Of the four reported names the repeated one and the empty one are dropped; the other two
    // keep the order in which they were reported.
    ASSERT_EQ(manager->sources().size(), 2u);
    EXPECT_EQ(TypeParam::keyOf(*manager->sources()[0]), "HOST (Twice)");
    EXPECT_EQ(TypeParam::keyOf(*manager->sources()[1]), "HOST (Once)");
    const auto before = manager->sources();
    manager->pollSources();
    // The lists hold shared pointers, so equality means the same input objects, not just equal
    // names.
    EXPECT_EQ(manager->sources(), before);
    // Nothing reported: the list empties.
    names.clear();
    manager->pollSources();
    EXPECT_TRUE(manager->sources().empty());
}

TYPED_TEST(NetworkManager, StartingTwiceKeepsOnePollAndTheFirstPollComesWhenTheProtocolSays) {
    // OMT polls inside start(); the other protocol waits for one full interval before it looks.
    constexpr bool pollsAtOnce = std::is_same_v<TypeParam, Omt>;
    auto& manager = *this->manager;
    const std::string first = uniqueSourceName("Early"), second = uniqueSourceName("Late");
    auto early = TypeParam::openSender(first);
    // Counted beforehand so that timers already on the scheduler do not matter; the two starts
    // together may add only one.
    const auto timers = this->scheduler.activeTimerCount();
    manager.start();
    EXPECT_TRUE(manager.isDiscovering());
    EXPECT_EQ(static_cast<bool>(this->listed(TypeParam::fullName(first))), pollsAtOnce);
    auto late = TypeParam::openSender(second);
    manager.start();
    EXPECT_EQ(this->scheduler.activeTimerCount(), timers + 1);
    EXPECT_FALSE(this->listed(TypeParam::fullName(second))) << "a second start does not poll";
    // Together with the next step this pins the poll to the full second: nothing is found at 0.999
    // s, and both sources are found at 1.0 s.
    this->scheduler.advance(0.999);
    EXPECT_FALSE(this->listed(TypeParam::fullName(second)));
    this->scheduler.advance(0.001);
    EXPECT_TRUE(this->listed(TypeParam::fullName(first)));
    EXPECT_TRUE(this->listed(TypeParam::fullName(second)));
}

TYPED_TEST(NetworkManager, StoppingDiscoveryStopsTheListedReceiversAndStopStopsEveryOne) {
    auto& manager = *this->manager;
    manager.configure(this->mixer.get());
    manager.start();
    std::vector<std::unique_ptr<typename TypeParam::Sender>> senders;
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        names.push_back(uniqueSourceName("Stop"));
        senders.push_back(TypeParam::openSender(names.back()));
    }
    this->scheduler.advance(1.0);
    auto listed = this->listed(TypeParam::fullName(names[0]));
    ASSERT_TRUE(listed);
    // An input in the show that the manager did not make (the project loader's), and
    // one the manager made that is not in the show.
    auto inShow = this->makeInput(TypeParam::fullName(names[1]));
    this->addToShow(inShow);
    auto made = manager.makeInput("Made", QString::fromStdString(TypeParam::fullName(names[2])));
    // The casts to the common base give the braced list a single element type.
    for (auto* in : {static_cast<NetworkStreamInput*>(listed.get()), static_cast<NetworkStreamInput*>(inShow.get()),
                     static_cast<NetworkStreamInput*>(made.get())})
        in->startReceiver();
    ASSERT_TRUE(eventually([&] { return threadsNamed(TypeParam::threadName) == 3; }));

    // Only the listed input stops. Both the one in the show and the one made through the manager
    // keep their threads, which is why two are expected below.
    manager.stopDiscovery();
    EXPECT_FALSE(manager.isDiscovering());
    EXPECT_FALSE(listed->isReceiving());
    EXPECT_TRUE(inShow->isReceiving()) << "the show goes on receiving";
    EXPECT_TRUE(eventually([&] { return threadsNamed(TypeParam::threadName) == 2; }));
    const auto before = manager.sources();
    this->scheduler.advance(2.0);
    EXPECT_EQ(manager.sources(), before) << "no more polls";

    manager.start();
    EXPECT_TRUE(manager.isDiscovering()) << "discovery can start again";
    manager.stop();
    EXPECT_FALSE(manager.isDiscovering());
    // stop() goes further than stopDiscovery(): it reaches inShow through the configured mixer and
    // made because the manager created it, though that one never joined the show.
    EXPECT_FALSE(inShow->isReceiving());
    EXPECT_FALSE(made->isReceiving());
    EXPECT_FALSE(listed->isReceiving());
    // Joined threads can stay listed by the kernel for a moment under load.
    EXPECT_TRUE(eventually([&] { return threadsNamed(TypeParam::threadName) == 0; }))
        << "every receiver thread ended";
}

TEST(NDIInputManager, StartsTheLibraryOnceReceivesAtTheHighestBandwidthAndReleasesTheLibraryOnStop) {
    ManualScheduler scheduler;
    NDIInputManager manager(scheduler, nullptr);
    // Two states are compared throughout, the manager's own and the library's. Constructing the
    // manager leaves the library alone; start() brings it up.
    EXPECT_FALSE(manager.isInitialized());
    EXPECT_FALSE(ndi::isInitialized());
    manager.start();
    EXPECT_TRUE(manager.isInitialized());
    EXPECT_TRUE(ndi::isInitialized());
    EXPECT_EQ(manager.bandwidth(), ndi::Bandwidth::highest);
    auto input = manager.makeInput("X", "HOST (X)");
    EXPECT_EQ(input->manager(), &manager);
    // A receiver is left open on purpose, so that stop() has to end it along with the library it
    // depends on.
    input->startReceiver();
    ASSERT_TRUE(input->receiver());
    manager.stop();
    EXPECT_FALSE(manager.isInitialized());
    EXPECT_FALSE(ndi::isInitialized()) << "the library is released";
    EXPECT_FALSE(input->isReceiving());
    manager.start();
    EXPECT_TRUE(ndi::isInitialized()) << "a stopped manager starts again";
}

// Deriving from one concrete kind gives an ordinary fixture whose members can be used without
// this->, for behaviour that is tested on OMT alone.
class OMTQuality : public NetworkManager<Omt> {};

TEST_F(OMTQuality, FollowsTheCanvasForListedInputsAndForInputsInTheShow) {
    // An OMT input already in the show, receiving, made before the manager was set up.
    const std::string shown = uniqueSourceName("Shown");
    auto shownSender = Omt::openSender(shown);
    auto inShow = makeInput(Omt::fullName(shown));
    addToShow(inShow);
    inShow->startReceiver();
    ASSERT_TRUE(eventually([&] { return shownSender->connectionCount() == 1; }));
    // No manager has seen this input yet, so the sender is told the value the input was
    // constructed with.
    EXPECT_EQ(shownSender->suggestedQuality(), omt::Quality::defaultQuality);

    // The canvas starts as HD, so configuring alone moves the inputs already in the show to
    // medium, including one whose receiver is running; the sender's own reading below confirms
    // that it arrives.
    manager->configure(mixer.get());
    EXPECT_EQ(manager->quality(), omt::Quality::medium) << "HD asks for medium";
    EXPECT_EQ(inShow->suggestedQuality(), omt::Quality::medium);
    EXPECT_EQ(shownSender->suggestedQuality(), omt::Quality::medium);

    const std::string found = uniqueSourceName("Found");
    auto foundSender = Omt::openSender(found);
    // OMT polls at once on start, so the sender opened just before is listed without advancing the
    // time.
    manager->start();
    auto listedInput = listed(Omt::fullName(found));
    ASSERT_TRUE(listedInput);
    EXPECT_EQ(listedInput->suggestedQuality(), omt::Quality::medium);

    struct Step {
        CanvasMode mode;
        omt::Quality quality;
    };
    // Both larger canvases ask for high. HD in between proves that the quality goes down again as
    // well, and ending on dual4k leaves high in force for the checks after the loop.
    for (const Step step : {Step{CanvasMode::uhd, omt::Quality::high}, Step{CanvasMode::dual4k, omt::Quality::high},
                            Step{CanvasMode::hd, omt::Quality::medium}, Step{CanvasMode::dual4k, omt::Quality::high}}) {
        mixer->setCanvasMode(step.mode);
        EXPECT_EQ(manager->quality(), step.quality);
        EXPECT_EQ(listedInput->suggestedQuality(), step.quality);
        EXPECT_EQ(inShow->suggestedQuality(), step.quality);
        EXPECT_EQ(shownSender->suggestedQuality(), step.quality) << "the running receiver takes it at once";
    }

    // An input that joins the show later, made with the construction value, and inputs
    // made now, take the canvas's quality too.
    auto joining = makeInput(Omt::fullName(uniqueSourceName("Joining")));
    EXPECT_EQ(joining->suggestedQuality(), omt::Quality::defaultQuality);
    // The input came from the rig and not from the manager, so nothing had set its quality;
    // joining the show is what brings it in line.
    addToShow(joining);
    EXPECT_EQ(joining->suggestedQuality(), omt::Quality::high);
    EXPECT_EQ(manager->makeInput("New", "HOST (New)")->suggestedQuality(), omt::Quality::high);
    const std::string later = uniqueSourceName("Later");
    auto laterSender = Omt::openSender(later);
    // Discovery is already running, so this sender is found only at the next poll, and its listed
    // input has to start out with the present quality.
    scheduler.advance(1.0);
    ASSERT_TRUE(listed(Omt::fullName(later)));
    EXPECT_EQ(listed(Omt::fullName(later))->suggestedQuality(), omt::Quality::high);
}

} // namespace

// A network input in the show whose source drops out for a moment (a blink of the
// network) receives again when the source is back, however it came into the show: made
// for it from the add-input sheet, the manager's own listed input (as a recall matches
// it), or the listed input taking a placeholder's place once its source was listed.
TYPED_TEST(NetworkManager, AnInputInTheShowWhoseSourceBlinksReceivesAgainWhenItIsBack) {
    using Input = typename TypeParam::Input;
    using Manager = typename TypeParam::Manager;
    struct Row {
        const char* what;
        // Puts an input into the show in the row's own way and returns the one that then stands
        // there, which is not always the one first added.
        std::function<std::shared_ptr<Input>(Manager&, MixerState&, const std::shared_ptr<Input>& listed)> add;
    };
    const auto addToShow = [](MixerState& mixer, const std::shared_ptr<InputSource>& input) {
        mixer.addInput(std::make_shared<AnyInputSource>(input));
    };
    const Row rows[] = {
        {"added from the sheet",
         [&](Manager& manager, MixerState& mixer, const std::shared_ptr<Input>& listed) {
             auto made = manager.makeInput(listed->name(), QString::fromStdString(TypeParam::keyOf(*listed)));
             addToShow(mixer, made);
             return made;
         }},
        {"recalled (the listed input itself)",
         [&](Manager&, MixerState& mixer, const std::shared_ptr<Input>& listed) {
             addToShow(mixer, listed);
             return listed;
         }},
        {"a placeholder that became live",
         [&](Manager&, MixerState& mixer, const std::shared_ptr<Input>& listed) {
             auto placeholder = std::make_shared<MissingSourceInput>(listed->name(), toRaw(listed->kind()),
                                                                     SavedSourceIdentifiers{});
             addToShow(mixer, placeholder);
             // The listed input takes over the placeholder's place, so from here on the show knows
             // it by its own id, and that is the input the row returns.
             mixer.replaceInput(placeholder->id(), listed);
             return listed;
         }},
    };
    auto& manager = *this->manager;
    manager.configure(this->mixer.get());
    manager.start();
    // 32 x 8 pixels at 4 bytes each, giving the row length of 128 that is passed when sending.
    const std::vector<std::uint8_t> picture(32 * 8 * 4, 0x80);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string name = uniqueSourceName("Blinking Cam");
        const std::string full = TypeParam::fullName(name);
        auto sender = TypeParam::openSender(name);
        this->scheduler.advance(TypeParam::Manager::pollInterval);
        auto listed = this->listed(full);
        ASSERT_TRUE(listed);
        const auto input = row.add(manager, *this->mixer, listed);
        this->mixer->setProgramInputID(input->id());
        // Receiving now: a fresh picture gets through to the show's input.
        const auto receives = [&] {
            // The count is compared with its value at the start because the latest picture may
            // date from before the blink. Pictures are sent again until one gets through, and
            // sender is captured by reference, so the second call uses the reopened one.
            const auto before = input->receivedFrameCount();
            return this->pump([&] {
                TypeParam::sendPicture(*sender, picture, 32, 8, 128);
                return input->receivedFrameCount() > before && input->latestPixelBuffer() != nullptr;
            });
        };
        ASSERT_TRUE(receives());

        // The source drops out for a poll, and comes back.
        sender.reset();
        // This poll takes the source off the list. In two of the rows the input is the listed one
        // itself, which would normally stop now; being in the show is what keeps it receiving.
        this->scheduler.advance(TypeParam::Manager::pollInterval);
        EXPECT_FALSE(this->listed(full));
        EXPECT_TRUE(input->isReceiving()) << "a blink does not take the input off the show";
        sender = TypeParam::openSender(name);
        ASSERT_TRUE(sender);
        this->scheduler.advance(TypeParam::Manager::pollInterval);
        ASSERT_TRUE(this->listed(full));
        // The input on Program is still the same one: recovery happens inside it and not by
        // putting a new input in its place.
        EXPECT_EQ(this->mixer->programInputID(), input->id());
        EXPECT_TRUE(receives()) << "it receives again once the source is back";

        // Removing it also leaves an empty show for the next row.
        this->mixer->removeInput(input->id());
        EXPECT_FALSE(input->isReceiving()) << "leaving the show ends its receiving";
    }
}
