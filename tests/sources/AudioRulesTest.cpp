/*
 * Drives the volume, fade, queue and level rules of live audio and compares results with worked
 * numbers. In the volume and fade tests time moves only when a test calls advance on a
 * ManualScheduler, so a ramp can be read between steps without waiting. LiveAudioVolume reaches
 * its playback volume through a getter and a setter over one float; the tests change the rules,
 * advance the time, then read that float and the count of active timers. The queue tests compare
 * drained buffer pointers with those appended, and one of them uses a real second thread.
 */
#include "core/ManualScheduler.h"
#include "sources/AudioBufferQueues.h"
#include "sources/AudioLevel.h"
#include "sources/FadeOut.h"
#include "sources/FaderRamp.h"
#include "sources/LiveAudioVolume.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

using namespace kalmo;

namespace {

// A live source's volume rules over a playback volume the test can read.
struct Rig {
    // Member order matters: the scheduler and the float are built before the rules that use them,
    // and outlive those rules on destruction.
    ManualScheduler scheduler;
    float playback;
    LiveAudioVolume volume;
    // The callbacks capture this, so a Rig must stay at its address; a copy would still read and
    // write the old one's float.
    explicit Rig(float requested = 1.0f)
        : playback(requested),
          volume(scheduler, requested, [this]() { return playback; },
                 [this](float v) { playback = v; }) {}
};

AudioBufferPtr blockOf(float value, int frames = 4, int channels = 2) {
    auto b = AudioBuffer::make(48000, channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i) b->channel(c)[i] = value;
    return b;
}

} // namespace

TEST(LiveAudioVolume, FaderRampTakesSixStepsOf2_5msAndEndsOnTheTarget) {
    Rig rig;
    rig.volume.setFaderGain(0.5f);
    // From 1.0 to 0.5 in six equal steps is 0.5 / 6 = 0.0833 each, so the first reading is 0.9167.
    const float expected[] = {0.9167f, 0.8333f, 0.75f, 0.6667f, 0.5833f, 0.5f};
    for (float e : expected) {
        rig.scheduler.advance(FaderRamp::stepInterval);
        EXPECT_NEAR(rig.playback, e, 1e-4);
    }
    // Exact on purpose: the last step must land on the target itself, with no rounding left from
    // the steps before.
    EXPECT_EQ(rig.playback, 0.5f);
    EXPECT_FALSE(rig.volume.isRamping());
    EXPECT_EQ(rig.scheduler.activeTimerCount(), 0u);
}

TEST(LiveAudioVolume, RulesTable) {
    struct Case {
        const char* what;
        std::function<void(Rig&)> act;
        float playback;
        // Timers still active after act; 0 also proves that a finished or cancelled ramp removed
        // its timer.
        std::size_t timers;
    };
    const Case cases[] = {
        {"a fader move to the present volume starts no ramp",
         [](Rig& r) { r.volume.setFaderGain(1.0f); }, 1.0f, 0},
        {"a fader move while muted ramps to 0 and keeps the gain",
         [](Rig& r) {
             r.volume.setMuted(true);
             r.volume.setFaderGain(0.4f);
             // 0.1 s is well past the ramp's 15 ms, so the readings show its end state.
             r.scheduler.advance(0.1);
             EXPECT_EQ(r.volume.faderGain(), 0.4f);
         },
         0.0f, 0},
        {"unmuting sets gain x requested volume at once",
         [](Rig& r) {
             r.volume.setMuted(true);
             r.volume.setFaderGain(0.4f);
             r.scheduler.advance(0.1);
             // No advance follows, so 0.4 x 1.0 has to be written inside this call.
             r.volume.setMuted(false);
         },
         0.4f, 0},
        {"excluding silences at once",
         [](Rig& r) { r.volume.setExcluded(true); }, 0.0f, 0},
        {"setVolume applies the rule at once",
         [](Rig& r) {
             r.volume.setFaderGain(0.5f);
             r.scheduler.advance(0.1);
             // 0.5 x 0.6 = 0.3, again without an advance.
             r.volume.setVolume(0.6f);
         },
         0.3f, 0},
        {"setVolume stops a running fader ramp, so a silencing take stays silent",
         [](Rig& r) {
             r.volume.setFaderGain(0.5f);
             // One step in, five are still due. If the timer outlived setVolume, the next advance
             // would lift the playback volume off 0 again.
             r.scheduler.advance(FaderRamp::stepInterval);
             r.volume.setVolume(0.0f);
             r.scheduler.advance(0.1);
         },
         0.0f, 0},
        {"fade-out of duration 0 silences at once without a timer",
         [](Rig& r) { r.volume.fadeOut(0.0); }, 0.0f, 0},
        {"fade-out of a negative duration silences at once",
         [](Rig& r) { r.volume.fadeOut(-1.0); }, 0.0f, 0},
        {"a fade-out ends at 0 after its duration",
         [](Rig& r) {
             r.volume.fadeOut(1.0);
             r.scheduler.advance(1.0);
         },
         0.0f, 0},
        {"setVolume stops a running fade-out",
         [](Rig& r) {
             r.volume.fadeOut(1.0);
             r.scheduler.advance(0.5);
             r.volume.setVolume(1.0f);
             r.scheduler.advance(1.0);
         },
         1.0f, 0},
        {"muting to the value it has changes nothing during a fade-out",
         [](Rig& r) {
             r.volume.fadeOut(1.0);
             r.scheduler.advance(0.5);
             // Both flags are already false. Applying the rule again here would jump from 0.5 back
             // to 1.0, so an unchanged value must leave the fade and its one timer alone.
             r.volume.setMuted(false);
             r.volume.setExcluded(false);
         },
         0.5f, 1},
        {"a fade-out started while one runs restarts from the present volume",
         [](Rig& r) {
             r.volume.fadeOut(1.0);
             r.scheduler.advance(0.5);  // at 0.5
             r.volume.fadeOut(2.0);
             r.scheduler.advance(1.0);  // half of the new fade: 0.25
         },
         0.25f, 1},
        {"a fade-out keeps the requested volume and the gain for later",
         [](Rig& r) {
             r.volume.setFaderGain(0.8f);
             r.scheduler.advance(0.1);
             // Playback drops to 0, but the requested 1.0 and gain 0.8 remain. Muting and unmuting
             // then makes the rule run again, giving 0.8.
             r.volume.fadeOut(0.0);
             r.volume.setMuted(true);
             r.volume.setMuted(false);
         },
         0.8f, 0},
        {"a network source starts silent until setVolume",
         [](Rig& r) {
             r.playback = 0.0f;
             // With a requested volume of 0 the target is 0.7 x 0 = 0, which is the present
             // volume, so no ramp starts.
             r.volume.setFaderGain(0.7f);
         },
         0.0f, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The word "network" in a case's text selects the starting volume 0, so rewording a case
        // can change its set-up.
        const bool network = std::string(c.what).find("network") != std::string::npos;
        Rig rig(network ? 0.0f : 1.0f);
        c.act(rig);
        EXPECT_NEAR(rig.playback, c.playback, 1e-5);
        EXPECT_EQ(rig.scheduler.activeTimerCount(), c.timers);
    }
}

TEST(LiveAudioVolume, FadeOutTakesTwentyEqualSteps) {
    Rig rig;
    // Set behind the rules' back: the fade must start from the actual 0.8, not from the requested
    // 1.0.
    rig.playback = 0.8f;
    rig.volume.fadeOut(2.0);
    for (int k = 1; k <= 20; ++k) {
        rig.scheduler.advance(0.1);
        // Step 5, for example, gives 0.8 x (1 - 0.25) = 0.6.
        EXPECT_NEAR(rig.playback, 0.8f * (1.0f - k / 20.0f), 1e-5) << "step " << k;
    }
    EXPECT_FALSE(rig.volume.isFading());
    EXPECT_EQ(rig.volume.lastRequestedVolume(), 1.0f);
}

TEST(LiveAudioVolume, TimersStopWhenTheRulesAreDestroyed) {
    ManualScheduler scheduler;
    float playback = 1.0f;
    {
        LiveAudioVolume volume(scheduler, 1.0f, [&]() { return playback; },
                               [&](float v) { playback = v; });
        volume.setFaderGain(0.5f);
        volume.fadeOut(1.0);
        // The ramp and the fade-out hold one timer each; starting the fade does not cancel the
        // ramp.
        EXPECT_EQ(scheduler.activeTimerCount(), 2u);
    }
    EXPECT_EQ(scheduler.activeTimerCount(), 0u);
    scheduler.advance(2.0);  // nothing runs against the gone rules
}

TEST(FadeOut, ReportsItsEndOnceAndAtOnceForNoDuration) {
    ManualScheduler scheduler;
    FadeOut fade(scheduler);
    int finished = 0;
    float v = 1.0f;
    // With duration 0 both callbacks run inside start, before any advance.
    fade.start(0.0, 1.0f, [&](float x) { v = x; }, [&]() { ++finished; });
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(v, 0.0f);
    v = 1.0f;
    fade.start(0.2, 1.0f, [&](float x) { v = x; }, [&]() { ++finished; });
    scheduler.advance(0.19);
    EXPECT_EQ(finished, 1);
    // Runs far past the end, so a repeated end report would push the count above 2.
    scheduler.advance(1.0);
    EXPECT_EQ(finished, 2);
    EXPECT_EQ(v, 0.0f);
}

TEST(AudioBufferQueues, KeepsTheNewestThousandPerConsumer) {
    AudioBufferQueues queues;
    std::vector<AudioBufferPtr> sent;
    // One more than the limit, so exactly the oldest buffer is dropped.
    for (int i = 0; i < 1001; ++i) {
        sent.push_back(blockOf(static_cast<float>(i)));
        queues.append(sent.back());
    }
    auto drained = queues.drain(AudioConsumer::recording);
    ASSERT_EQ(drained.size(), 1000u);
    EXPECT_EQ(drained.front(), sent[1]) << "the first one is gone";
    EXPECT_EQ(drained.back(), sent[1000]);
    EXPECT_TRUE(queues.drain(AudioConsumer::recording).empty());
    EXPECT_EQ(queues.latest(), sent[1000]) << "the newest stays after a drain";
    // Draining one consumer leaves the others' queues untouched, and each has its own limit.
    EXPECT_EQ(queues.queuedCount(AudioConsumer::networkOutputs), 1000u);
}

TEST(AudioBufferQueues, EveryConsumerGetsEveryBufferOnce) {
    AudioBufferQueues queues;
    std::map<AudioConsumer, std::vector<AudioBufferPtr>> got;
    std::vector<AudioBufferPtr> sent;
    for (int i = 0; i < 30; ++i) {
        sent.push_back(blockOf(0.1f));
        queues.append(sent.back());
        // Consumers drain at their own paces.
        if (i % 3 == 0)
            for (auto& b : queues.drain(AudioConsumer::recording))
                got[AudioConsumer::recording].push_back(b);
        if (i % 7 == 0)
            for (auto& b : queues.drain(AudioConsumer::networkOutputs))
                got[AudioConsumer::networkOutputs].push_back(b);
    }
    // Collects what the uneven pacing left behind: recording last drained at i = 27 and
    // networkOutputs at i = 28, so both still have buffers waiting.
    for (auto consumer : allAudioConsumers)
        for (auto& b : queues.drain(consumer)) got[consumer].push_back(b);
    // Compares pointers in order, so a lost, repeated or reordered buffer fails although all hold
    // the same samples.
    for (auto consumer : allAudioConsumers) EXPECT_EQ(got[consumer], sent);
}

TEST(AudioBufferQueues, AppendAndDrainFromTwoThreadsLoseNothing) {
    // The limit of 1048576 is above the 20000 appends, so nothing is dropped even if the drainer
    // gets no time to run.
    AudioBufferQueues queues(1u << 20);
    constexpr int count = 20000;
    std::atomic<bool> done{false};
    std::size_t received = 0;
    std::thread drainer([&]() {
        while (!done.load()) received += queues.drain(AudioConsumer::stream).size();
        // Needed because buffers may arrive after the loop's last drain and before it sees done.
        received += queues.drain(AudioConsumer::stream).size();
    });
    auto block = blockOf(0.0f);
    for (int i = 0; i < count; ++i) queues.append(block);
    done = true;
    // received is a plain integer written by the drainer, so it may be read only after the join.
    drainer.join();
    EXPECT_EQ(received, static_cast<std::size_t>(count));
}

TEST(AudioLevel, RmsAndMeterLevel) {
    struct Case {
        const char* what;
        AudioBufferPtr buffer;
        float rms;
        // The meter level is four times the RMS, capped at 1: 0.1 gives 0.4, while 0.25 and 1.0
        // both give 1.
        float level;
    };
    auto square = AudioBuffer::make(48000, 2, 64);
    // Alternating signs average to 0 while the mean square is 1, so a plain mean would fail here.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i) square->channel(c)[i] = (i % 2) ? 1.0f : -1.0f;
    // The buffer without frames must give 0; dividing by its zero samples would yield NaN, which
    // fails the comparison.
    const Case cases[] = {
        {"full-scale square wave", square, 1.0f, 1.0f},
        {"silence", blockOf(0.0f), 0.0f, 0.0f},
        {"RMS 0.25 reads full scale", blockOf(0.25f), 0.25f, 1.0f},
        {"RMS 0.1 reads 0.4", blockOf(0.1f), 0.1f, 0.4f},
        {"no frames", AudioBuffer::make(48000, 2, 0), 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(rmsLevel(*c.buffer), c.rms, 1e-6);
        EXPECT_NEAR(audioLevel(c.buffer.get()), c.level, 1e-6);
    }
    EXPECT_EQ(audioLevel(nullptr), 0.0f);
}
