/*
 * Drives fader gains, mutes and per-caller gain smoothing on the mixer that the fixture builds
 * from fakes, then compares the mixer's own maps with what the fake router and live inputs
 * recorded. The smoothing tests pass in explicit times, so their ramps are exact numbers, while
 * the last test runs two real mixing threads against fader changes and a removal.
 */
#include "mixer/MixerFakes.h"

#include <atomic>
#include <thread>

using namespace kalmo;
using namespace kalmo::test;

namespace {
using MixerAudio = MixerFixture;
} // namespace

TEST_F(MixerAudio, FaderGainTableKeepsOnlyNonUnityGainsAndTellsTheSource) {
    auto n = addNetwork("N");
    mixer->setFaderGain(0.999f, id("N"));
    EXPECT_EQ(mixer->faderGains(), (GainMap{{id("N"), 0.999f}}));
    mixer->setFaderGain(1.0f, id("N"));
    EXPECT_TRUE(mixer->faderGains().empty());
    EXPECT_EQ(n->faderGains, (std::vector<float>{0.999f, 1.0f}));

    const QUuid stranger = QUuid::createUuid();
    mixer->setFaderGain(0.3f, stranger);
    EXPECT_EQ(mixer->faderGains().at(stranger), 0.3f) << "stored even without an input";
}

TEST_F(MixerAudio, MuteReachesTheAudioPathOnlyForTheProgramInput) {
    auto n = addNetwork("N");
    auto m = addNetwork("M");
    mixer->setInputMuted(true, id("M"));
    EXPECT_TRUE(m->isMuted());
    EXPECT_TRUE(router->calls.isEmpty());
    EXPECT_TRUE(m->volumes.empty());

    // The cut puts N on Program and may log volumes and router calls of its own, so both logs are
    // emptied before the mute under test.
    mixer->setPreviewInputID(id("N"));
    mixer->cut();
    n->volumes.clear();
    router->calls.clear();
    mixer->setInputMuted(true, id("N"));
    EXPECT_EQ(router->calls, QStringList{"mute N 1"});
    // The fake router changes a gain only where a node exists, so this value also proves that N
    // had its node before the mute.
    EXPECT_EQ(router->gainNodes.at(id("N")), 0.0f);
    EXPECT_EQ(n->volumes, std::vector<float>{0.0f});
    mixer->setInputMuted(false, id("N"));
    EXPECT_EQ(router->gainNodes.at(id("N")), 1.0f);
    EXPECT_EQ(n->volumes.back(), 1.0f);

    mixer->setInputMuted(true, QUuid::createUuid());  // no such input: nothing
    EXPECT_EQ(router->calls.size(), 2);
}

TEST_F(MixerAudio, SmoothedGainFollowsTheFaderWithinFifteenMilliseconds) {
    const QUuid x = QUuid::createUuid();
    const auto caller = AudioConsumer::networkOutputs;
    EXPECT_EQ(mixer->smoothedFaderGain(x, 1.000, caller), 1.0f) << "first call: the target";
    EXPECT_TRUE(mixer->appliedFaderGains(caller).empty()) << "and only the time is stored";
    EXPECT_EQ(mixer->faderGainLastUpdate(caller).at(x), 1.000);
    // This second call leaves an applied gain of 1.0 to ramp from; the first had stored only a
    // time.
    EXPECT_EQ(mixer->smoothedFaderGain(x, 1.005, caller), 1.0f);

    mixer->setFaderGain(0.5f, x);
    // A call moves the applied gain by elapsed time over 15 ms of the distance left: 5 ms after
    // 1.005 gives 1.0 - 0.5/3 = 0.83333, and the next 5 ms take a third of the remaining 0.33333
    // and give 0.72222.
    const std::vector<std::pair<double, float>> steps = {
        {1.010, 0.83333f}, {1.015, 0.72222f}, {1.020, 0.64815f},
        {1.020, 0.64815f},  // no time passed: unchanged
        {1.010, 0.64815f},  // time went back: unchanged, the time is taken
        {1.025, 0.5f},      // 15 ms after the previous call: there
    };
    for (const auto& [t, want] : steps) {
        SCOPED_TRACE(t);
        EXPECT_NEAR(mixer->smoothedFaderGain(x, t, caller), want, 1e-4);
    }
    EXPECT_EQ(mixer->smoothedFaderGain(QUuid::createUuid(), 2.0, caller), 1.0f);
}

TEST_F(MixerAudio, EachMixingCallerHasItsOwnSmoothing) {
    const QUuid x = QUuid::createUuid();
    // The two callers run on unrelated clocks; both have applied unity already.
    for (double dt : {0.0, 0.005}) {
        mixer->smoothedFaderGain(x, 100.0 + dt, AudioConsumer::networkOutputs);
        mixer->smoothedFaderGain(x, 5.0 + dt, AudioConsumer::recording);
    }
    mixer->setFaderGain(0.5f, x);
    const std::vector<float> want = {0.83333f, 0.72222f, 0.64815f};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Continues from the 0.005 call, so dt is 0.010, 0.015 and 0.020. With shared state the
        // jump from 5.005 to 100.010 would count as far more than 15 ms and give 0.5 at once.
        const double dt = 0.005 * (i + 2);
        EXPECT_NEAR(mixer->smoothedFaderGain(x, 100.0 + dt, AudioConsumer::networkOutputs),
                    want[static_cast<std::size_t>(i)], 1e-4);
        EXPECT_NEAR(mixer->smoothedFaderGain(x, 5.0 + dt, AudioConsumer::recording),
                    want[static_cast<std::size_t>(i)], 1e-4);
    }
}

TEST_F(MixerAudio, SmoothedGainIsSafeFromTheMixingThreads) {
    addPlainInputs(4);
    std::atomic<bool> stop{false};
    std::atomic<int> outOfRange{0};
    auto mix = [&](AudioConsumer caller) {
        double t = 0;
        while (!stop.load()) {
            t += 0.001;
            for (const auto& name : {"A", "B", "C", "D"}) {
                const float g = mixer->smoothedFaderGain(byName.at(name), t, caller);
                if (g < 0.0f || g > 1.0f) ++outOfRange;
            }
        }
    };
    std::thread recording(mix, AudioConsumer::recording);
    std::thread stream(mix, AudioConsumer::stream);
    for (int i = 0; i < 2000; ++i) {
        mixer->setFaderGain(static_cast<float>(i % 10) / 10.0f, id("A"));
        mixer->setFaderGain(static_cast<float>(i % 7) / 7.0f, id("B"));
        // C goes at i = 0 and later rounds find nothing to remove, yet the threads keep asking for
        // its gain because byName still holds the id.
        if (i % 100 == 0) mixer->removeInput(id("C"));
    }
    stop = true;
    recording.join();
    stream.join();
    EXPECT_EQ(outOfRange.load(), 0);
}
