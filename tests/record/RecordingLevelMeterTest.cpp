// The recording level meter (REC) on the recording manager's clock, on virtual time:
// sound that has stopped no longer holds it up.

#include "RecordTestSupport.h"
#include "core/ManualScheduler.h"
#include "core/MemorySettings.h"
#include "mixer/MixerState.h"
#include "record/RecordingManager.h"

#include <functional>

namespace kalmo::test {
namespace {

// A source of Program sound that is not an input, as the music player is.
class FakeMusic : public RecordableAudioSource {
public:
    AudioBufferPtr latestAudioBuffer() const override { return queues.latest(); }
    std::vector<AudioBufferPtr> drainAudioBuffers(AudioConsumer consumer) override { return queues.drain(consumer); }
    AudioBufferQueues queues;
};

class RecordingLevelMeterTest : public ::testing::Test {
protected:
    RecordingLevelMeterTest() { makeShow(); }
    // A new show and recorder, the meter at rest.
    void makeShow() {
        manager.reset();
        mixer = std::make_unique<MixerState>(std::make_shared<FakeAudioRouter>(), std::make_shared<FakeCompositor>(),
                                             scheduler, settings);
        manager = std::make_unique<RecordingManager>(scheduler, settings, std::make_unique<SchedulerTicker>(scheduler));
        manager->attach(mixer.get());
    }
    ~RecordingLevelMeterTest() override { manager.reset(); }

    float level() { return manager->audioLevelMeter().level(); }
    // One meter period, with `deliver` called at its start.
    void tick(const std::function<void()>& deliver = {}) {
        if (deliver) deliver();
        scheduler.advance(RecordingManager::levelInterval);
    }

    ManualScheduler scheduler;
    MemorySettings settings;
    std::unique_ptr<MixerState> mixer;
    std::unique_ptr<RecordingManager> manager;
};

// Full-scale sound (0.5 constant reads 1.0) that stops: the newest buffer counts for its
// own length plus one period, then the level falls by 0.6 a period to nothing, as MAIN's
// does. Before, the last buffer was read as current for as long as it stayed the newest.
TEST_F(RecordingLevelMeterTest, SoundThatStopsNoLongerHoldsTheMeterUp) {
    struct Case {
        const char* what;
        // Makes the source part of Program sound; gives the call that delivers one buffer.
        std::function<std::function<void()>(MixerState&)> make;
    };
    const auto onProgram = [](InputKind kind) {
        return [kind](MixerState& mixer) -> std::function<void()> {
            auto input = std::make_shared<RecordInput>("Source", kind);
            mixer.addInput(std::make_shared<AnyInputSource>(input));
            mixer.setProgramInputID(input->id());
            return [input] { input->queues.append(constant(48000, 2, 1024, 0.5f)); };
        };
    };
    const std::vector<Case> cases = {
        {"a network source stops sending", onProgram(InputKind::ndi)},
        {"a clip on Program reaches its end", onProgram(InputKind::mediaFile)},
        {"the music stops", [](MixerState& mixer) -> std::function<void()> {
             auto music = std::make_shared<FakeMusic>();
             mixer.setStandaloneAudioContributors({{QUuid::createUuid(), music}});
             return [music] { music->queues.append(constant(48000, 2, 2048, 0.5f)); };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::function<void()> deliver = c.make(*mixer);
        for (int i = 0; i < 10; ++i) tick(deliver);
        EXPECT_FLOAT_EQ(level(), 1.0f);
        // The last buffer came at the start of the period just read.
        tick();
        EXPECT_FLOAT_EQ(level(), 1.0f) << "within its length plus one period";
        for (const float want : {0.6f, 0.36f, 0.216f}) {
            tick();
            EXPECT_NEAR(level(), want, 1e-5f);
        }
        for (int i = 0; i < 20; ++i) tick();
        EXPECT_EQ(level(), 0.0f) << "dark, as MAIN is";
        makeShow();
    }
}

// A source that sends long buffers, further apart than the meter's period, is heard
// without a gap between two of them.
TEST_F(RecordingLevelMeterTest, LongBuffersHoldTheLevelUntilTheNextOne) {
    auto input = std::make_shared<RecordInput>("Source", InputKind::ndi);
    mixer->addInput(std::make_shared<AnyInputSource>(input));
    mixer->setProgramInputID(input->id());
    for (int i = 0; i < 30; ++i) {
        // 0.3 s of sound every third period.
        tick(i % 3 == 0 ? std::function<void()>([&] { input->queues.append(constant(48000, 2, 14400, 0.5f)); })
                        : std::function<void()>());
        EXPECT_FLOAT_EQ(level(), 1.0f) << "period " << i;
    }
}

} // namespace
} // namespace kalmo::test
