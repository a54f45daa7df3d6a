/*
 * Checks the ground the other mixer features stand on: the defaults of a new show, the stored HX
 * flag, change signals, lookups in the strip and the handing on of the audio output device. Most
 * tests use the shared fixture, while the settings test builds its own mixers to control what the
 * store holds at their start. Fake sources keep a list of the devices given to them, and the tests
 * clear or compare those lists to see who was told what.
 */
#include "mixer/MixerFakes.h"
#include "sources/BackgroundLoopPlayer.h"

using namespace kalmo;
using namespace kalmo::test;

namespace {
using MixerStateBasics = MixerFixture;
} // namespace

TEST_F(MixerStateBasics, NewShowStartsEmptyWithItsDefaults) {
    const MixerState& m = *mixer;
    EXPECT_TRUE(m.inputs().empty());
    EXPECT_FALSE(m.previewInputID());
    EXPECT_FALSE(m.programInputID());
    EXPECT_EQ(m.dskInputIDs(), (DskInputList{std::nullopt, std::nullopt}));
    EXPECT_EQ(m.dskTimerEnabled(), (DskFlagList{false, false}));
    // Stops the test on a wrong size, because the loop at the end indexes five slots.
    ASSERT_EQ(m.pictureInPictures().size(), 5u);
    EXPECT_EQ(m.canvasMode(), CanvasMode::hd);
    EXPECT_EQ(m.frameRate(), FrameRate::p25);
    EXPECT_EQ(m.dual4KOutputResolution(), Dual4KOutputResolution::standard4K);
    EXPECT_EQ(m.defaultFadeDuration(), 2.0);
    EXPECT_EQ(m.cutAudioFadeDuration(), 0.3);
    EXPECT_EQ(m.thumbnailScale(), 1.0);
    EXPECT_TRUE(m.outputRouting().empty());
    EXPECT_TRUE(m.outputBusSelections().empty());
    EXPECT_TRUE(m.outputContentModes().empty());
    EXPECT_TRUE(m.multiviewerConfigs().empty());
    EXPECT_TRUE(m.scenes().empty());
    EXPECT_TRUE(m.outputNDIEnabled().empty());
    EXPECT_TRUE(m.outputOMTEnabled().empty());
    EXPECT_FALSE(m.ndiUseHX());
    EXPECT_FALSE(m.pipMixEnabled());
    EXPECT_FALSE(m.pipMixArmedIndex());
    // With no transition running, progress reads as complete, not as zero.
    EXPECT_EQ(m.transitionProgress(), 1.0);
    EXPECT_EQ(m.pipTransitionProgress(), 1.0);
    EXPECT_FALSE(m.backgroundLoop().url()) << "a backdrop player with no loop loaded";
    // The static default gives five fresh slots of the same shape.
    const auto defaults = MixerState::defaultPictureInPictures();
    ASSERT_EQ(defaults.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        auto a = defaults[i], b = m.pictureInPictures()[i];
        // Every slot has an id of its own, so the ids are blanked in both copies and the remaining
        // fields compared.
        a.id = b.id = QUuid();
        EXPECT_EQ(a, b);
    }
}

// Uses no fixture, since the store has to be watched from the first mixer and changed before the
// second one is built.
TEST(MixerStateSettings, HXFlagIsReadAtStartAndWrittenBackOnlyWhenItChanges) {
    // A store that keeps a log of its writes.
    class LoggingSettings final : public Settings {
    public:
        QVariant value(const QString& key) const override { return store.value(key); }
        void setValue(const QString& key, const QVariant& v) override {
            // Only writes made through the interface are logged; the test can reach into store
            // directly without leaving an entry.
            writes.push_back(key + "=" + v.toString());
            store.setValue(key, v);
        }
        void remove(const QString& key) override { store.remove(key); }
        bool contains(const QString& key) const override { return store.contains(key); }
        MemorySettings store;
        QStringList writes;
    };
    ManualScheduler scheduler;
    LoggingSettings settings;
    auto router = std::make_shared<FakeAudioRouter>();
    {
        MixerState mixer(router, nullptr, scheduler, settings);
        EXPECT_FALSE(mixer.ndiUseHX()) << "false on a first run";
        mixer.setNdiUseHX(true);
        // The repeated true is not written: three calls leave two entries, true and then false.
        mixer.setNdiUseHX(true);
        mixer.setNdiUseHX(false);
        EXPECT_EQ(settings.writes, QStringList({"com.mervaloft.kalmo.ndiUseHX=true",
                                                "com.mervaloft.kalmo.ndiUseHX=false"}));
    }
    // Placed in the inner store after the first mixer is gone, as text and not as a bool, so the
    // second mixer has to convert it when it reads the flag.
    settings.store.setValue(MixerState::ndiUseHXKey, QStringLiteral("true"));
    MixerState again(router, nullptr, scheduler, settings);
    EXPECT_TRUE(again.ndiUseHX()) << "read back from the store, leniently";
}

TEST_F(MixerStateBasics, EveryWriteIsAnnouncedAfterTheStore) {
    addPlainInputs(2);
    std::vector<QString> seen;
    // The slot records the value carried by the signal next to the value the getter returns at
    // that moment. A signal sent before the store would give two different labels in the first
    // entry.
    QObject::connect(mixer.get(), &MixerState::previewInputIDChanged, [&](const OptionalId& v) {
        seen.push_back(label(v) + "/" + label(mixer->previewInputID()));
    });
    mixer->selectPreview(2);
    mixer->selectPreview(2);  // the same value is still a write
    EXPECT_EQ(seen, (std::vector<QString>{"B/B", "B/B"}));
}

TEST_F(MixerStateBasics, LookupsScanTheStripAndFindOnlyWhatIsThere) {
    addPlain("A");
    auto ndi = addNetwork("N");
    auto dev = addAudioDevice("D");
    EXPECT_EQ(mixer->input(id("A"))->base()->name(), "A");
    EXPECT_EQ(mixer->input(QUuid::createUuid()), nullptr);
    EXPECT_FALSE(mixer->scene(QUuid::createUuid()));
    // Compares addresses, so the fake is first converted to the same base type that the lookup
    // returns.
    EXPECT_EQ(mixer->liveAudioSource(id("N")).get(), static_cast<LiveAudioSource*>(ndi.get()));
    EXPECT_EQ(mixer->liveAudioSource(id("D")), nullptr) << "audio devices do not follow Program";
    EXPECT_EQ(mixer->liveAudioSource(id("A")), nullptr);
    // Positions count from 1 in the order of adding: A is 1, N is 2 and D is 3.
    EXPECT_EQ(mixer->inputNumber(id("D")), 3);
    EXPECT_EQ(mixer->debugLabel(std::nullopt), "nil");
    EXPECT_EQ(mixer->debugLabel(id("N")), "N");
    const QUuid stranger = QUuid::fromString(QStringLiteral("abcdef01-0000-0000-0000-000000000000"));
    // An id that is not in the strip is shown as a question mark and its first four digits in
    // capitals: abcdef01 becomes ?ABCD.
    EXPECT_EQ(mixer->debugLabel(stranger), "?ABCD");
}

TEST_F(MixerStateBasics, OutputDeviceChangesReachPlayingSourcesButNotTheDeviceOfCreation) {
    const AudioDeviceInfo first{"1", "First", "uid-1"};
    const AudioDeviceInfo second{"2", "Second", "uid-2"};
    // The router already has a device when the mixer is built, so adding an input can hand it on
    // without any change being announced.
    makeMixer(first);
    auto program = addNetwork("N");
    auto other = addNetwork("M");
    auto dev = addAudioDevice("D");
    EXPECT_EQ(dev->devices, (std::vector<std::optional<AudioDeviceInfo>>{first}))
        << "an audio device gets the device when it is added";
    mixer->setProgramInputID(id("N"));
    // Empties what adding the inputs and the take to Program may have delivered, leaving only the
    // later changes to be seen.
    program->devices.clear();
    dev->devices.clear();

    router->select(second);
    EXPECT_EQ(program->devices, (std::vector<std::optional<AudioDeviceInfo>>{second}));
    EXPECT_TRUE(other->devices.empty()) << "a network input off Program waits for its take";
    EXPECT_EQ(dev->devices, (std::vector<std::optional<AudioDeviceInfo>>{second}));

    // Having no device is passed on as an empty value, not left out.
    router->select(std::nullopt);
    EXPECT_EQ(dev->devices.back(), std::nullopt);

    mixer.reset();
    router->select(first);  // the subscription ended with the mixer
    // The two entries are the second device and the empty value; the selection made after the
    // mixer was gone added none.
    EXPECT_EQ(dev->devices.size(), 2u);
}
