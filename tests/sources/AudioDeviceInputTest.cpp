/*
 * Exercises an input that captures from an audio device, turns what it gets into 48 kHz stereo,
 * and from there feeds a level, a queue per consumer and its own playback, along with the manager
 * that lists such inputs. Most tests use a rig in which a null backend hands blocks to the open
 * capture streams. The streams post their work to a manual scheduler, so nothing is handled until
 * the test runs pending work or advances virtual time, and an input has to be started before a
 * block can reach it. The last group plays a tone through a real PulseAudio server and the Qt
 * event loop, and is skipped where that is not available.
 */
#include "AudioServerSupport.h"
#include "LogCollector.h"

#include "audio/AudioEngine.h"
#include "audio/AudioOutputSource.h"
#include "audio/NullAudioBackend.h"
#include "audio/QtAudioBackend.h"
#include "core/ManualScheduler.h"
#include "core/QtScheduler.h"
#include "sources/AudioDeviceInput.h"
#include "sources/AudioInputManager.h"
#include "sources/FadeOut.h"
#include "sources/FaderRamp.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <functional>

using namespace kalmo;
using namespace kalmo::test;

namespace {

// The first field is the id by which the tests address a device on the null backend; the second is
// the name that inputs and log lines show.
const AudioDeviceInfo mic{"mic", "USB Mic", "mic"};
const AudioDeviceInfo interface4{"quad", "Interface", "quad"};
const AudioDeviceInfo speakers{"out-1", "Speakers", "out-1"};
const AudioDeviceInfo headphones{"out-2", "Headphones", "out-2"};

// A block whose channel c holds values[c] in every frame.
AudioBufferPtr block(double rate, const std::vector<float>& values, int frames) {
    // One channel for each value given. A count of zero frames is allowed and gives the empty
    // block that one test needs.
    auto b = AudioBuffer::make(rate, static_cast<int>(values.size()), frames);
    for (int c = 0; c < b->channelCount(); ++c)
        std::fill(b->channel(c), b->channel(c) + frames, values[static_cast<std::size_t>(c)]);
    return b;
}

// 10 ms of canonical stereo at one value.
AudioBufferPtr tenMs(float value) { return block(48000, {value, value}, 480); }

// An engine on the null backend with two outputs and two inputs, on virtual time.
struct Rig {
    // Declared before the engine and so destroyed after it.
    ManualScheduler scheduler;
    // Points at the backend the engine owns, so it is good only as long as the engine is.
    NullAudioBackend* null = nullptr;
    std::unique_ptr<AudioEngine> engine;

    Rig() {
        auto backend = std::make_unique<NullAudioBackend>();
        // The address has to be taken before the move below, which leaves `backend` null.
        null = backend.get();
        null->setDevices({speakers, headphones}, {mic, interface4}, "out-1", "mic");
        engine = std::make_unique<AudioEngine>(std::move(backend));
    }
    // The input works on this rig's engine and scheduler, so a test declares the rig first and
    // lets the input go before it.
    std::shared_ptr<AudioDeviceInput> input(const AudioDeviceInfo& device = mic) {
        return std::make_shared<AudioDeviceInput>(device, *engine, scheduler);
    }
    // Hands `b` to the device's open capture streams and runs what they posted.
    void capture(const AudioBufferPtr& b, const QString& device = "mic") {
        // This call only hands the block over; the input handles it in runPending. With a delay
        // set, the block still waits there until virtual time has moved on.
        null->captureInput(device, b);
        scheduler.runPending();
    }
    // Left channel of the next `frames` frames the output device plays.
    float leftAfter(const QString& output, int frames) {
        // The samples come interleaved in stereo, so the left one of the last frame is at 2 x
        // (frames - 1): 1000 frames give index 1998. Looking at the end of the stretch leaves room
        // for whatever the start of playback does.
        const auto all = null->renderOutput(output, frames);
        return all[static_cast<std::size_t>(2 * (frames - 1))];
    }
};

// Every buffer one consumer drains, joined per channel.
struct Joined {
    std::vector<float> left, right;
};
// Checks on the way that each buffer is 48 kHz stereo, so a caller can treat the joined samples as
// one stream.
Joined join(const std::vector<AudioBufferPtr>& buffers) {
    Joined j;
    for (const auto& b : buffers) {
        EXPECT_EQ(b->sampleRate(), 48000.0);
        EXPECT_EQ(b->channelCount(), 2);
        j.left.insert(j.left.end(), b->channel(0), b->channel(0) + b->frameCount());
        j.right.insert(j.right.end(), b->channel(1), b->channel(1) + b->frameCount());
    }
    return j;
}

} // namespace

// ---- conversion -----------------------------------------------------------------

TEST(AudioDeviceInputConversion, EveryDeviceLayoutArrivesAs48kStereo) {
    struct Case {
        const char* what;
        double rate;
        std::vector<float> channels;
        float left, right;
    };
    // Mono goes to both sides. With three or more channels, the odd ones add up on the left and
    // the even ones on the right without scaling: 0.1 + 0.3 = 0.4 and 0.2 + 0.4 = 0.6. In the
    // twelve-channel case the eleventh gives the left side and the twelfth the right.
    const Case cases[] = {
        {"mono feeds both sides at full level", 48000, {0.3f}, 0.3f, 0.3f},
        {"stereo keeps its sides", 48000, {0.2f, -0.4f}, 0.2f, -0.4f},
        {"mono at 44.1 kHz", 44100, {0.3f}, 0.3f, 0.3f},
        {"stereo at 44.1 kHz", 44100, {0.2f, -0.4f}, 0.2f, -0.4f},
        {"4 channels: 1 and 3 left, 2 and 4 right", 48000, {0.1f, 0.2f, 0.3f, 0.4f}, 0.4f, 0.6f},
        {"4 channels, only the last one carries sound", 48000, {0.f, 0.f, 0.f, 0.5f}, 0.f, 0.5f},
        {"4 channels, only the third one carries sound", 44100, {0.f, 0.f, 0.5f, 0.f}, 0.5f, 0.f},
        {"3 channels (no channel is taken for LFE)", 48000, {0.f, 0.f, 0.25f}, 0.25f, 0.f},
        {"12 channels (no standard layout)",
         48000,
         {0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.1f, 0.2f},
         0.1f,
         0.2f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new rig for each case, so no resampler state or queued audio carries over from the one
        // before.
        Rig rig;
        auto in = rig.input();
        in->start();
        // 480 frames at 48 kHz, 441 at 44.1 kHz.
        const int frames = static_cast<int>(c.rate / 100);  // 10 ms blocks
        for (int i = 0; i < 10; ++i) rig.capture(block(c.rate, c.channels, frames));
        const Joined j = join(in->drainAudioBuffers(AudioConsumer::recording));
        // Ten blocks of 480 output frames make 4800. The margin of 64 allows for frames a
        // resampler still holds back.
        EXPECT_NEAR(static_cast<double>(j.left.size()), 4800.0, 64.0) << "100 ms at 48 kHz";
        // Stops the case before the loop below, which reads up to frame 3999.
        ASSERT_GT(j.left.size(), 4000u);
        // Away from the resampler's start every frame carries the fold.
        for (std::size_t i = 200; i < 4000; ++i) {
            // An assertion that ends the test, so a wrong fold reports one frame and not
            // thousands.
            ASSERT_NEAR(j.left[i], c.left, 1e-3f) << "frame " << i;
            ASSERT_NEAR(j.right[i], c.right, 1e-3f) << "frame " << i;
        }
        EXPECT_EQ(in->latestAudioBuffer()->channelCount(), 2);
    }
}

TEST(AudioDeviceInputConversion, LevelIsFourTimesRmsOfTheNewestBufferAndEveryConsumerGetsEachOnce) {
    Rig rig;
    auto in = rig.input();
    EXPECT_EQ(in->level(), 0.0f);
    EXPECT_FALSE(in->latestAudioBuffer());
    in->start();
    int levelSignals = 0;
    QObject::connect(in.get(), &AudioDeviceInput::levelChanged, [&](float) { ++levelSignals; });
    rig.capture(tenMs(0.1f));
    rig.capture(tenMs(0.05f));
    // 4 x 0.05 = 0.2. The louder buffer before it would read 0.4, so this shows that the level
    // neither averages nor holds a peak.
    EXPECT_NEAR(in->level(), 0.2f, 1e-4f);
    EXPECT_EQ(levelSignals, 2);
    rig.capture(tenMs(0.5f));
    // 4 x 0.5 would be 2, so the value is capped at 1.
    EXPECT_EQ(in->level(), 1.0f) << "an RMS of 0.25 or more reads full scale";

    // Each consumer has its own queue: emptying one takes nothing from the others.
    for (AudioConsumer consumer : allAudioConsumers)
        EXPECT_EQ(in->drainAudioBuffers(consumer).size(), 3u);
    EXPECT_TRUE(in->drainAudioBuffers(AudioConsumer::cue).empty());
    EXPECT_EQ(in->latestAudioBuffer()->channel(0)[0], 0.5f) << "the newest stays after a drain";

    // Posts 1001 blocks and handles them in one go. The first is marked with 0.9, so the front of
    // the queue shows which one was dropped when the limit of 1000 was passed.
    for (int i = 0; i < 1001; ++i) rig.null->captureInput("mic", tenMs(i == 0 ? 0.9f : 0.1f));
    rig.scheduler.runPending();
    const auto kept = in->drainAudioBuffers(AudioConsumer::networkOutputs);
    ASSERT_EQ(kept.size(), AudioBufferQueues::defaultLimit);
    EXPECT_EQ(kept.front()->channel(0)[0], 0.1f) << "the oldest one went";

    rig.capture(block(48000, {0.3f}, 0));
    EXPECT_EQ(in->drainAudioBuffers(AudioConsumer::recording).size(), 1000u)
        << "a block without frames is dropped (1000 were queued already)";
}

// The line about dropped buffers tells what happens: later buffers are still tried.
TEST(AudioDeviceInputConversion, AFailedConversionDropsThatBufferOnlyAndIsLoggedOnce) {
    LogCollector log("kalmo.AudioDeviceInput");
    Rig rig;
    auto in = rig.input();
    in->start();
    // 30 s at 1 kHz would become more frames than a buffer may hold.
    const auto unconvertible = block(1000, {0.2f}, 30000);
    rig.capture(unconvertible);
    EXPECT_FALSE(in->latestAudioBuffer());
    rig.capture(tenMs(0.1f));
    EXPECT_TRUE(in->latestAudioBuffer()) << "the next buffer is converted";
    // Fails twice more after a success, to show that a good buffer in between does not bring the
    // log line back.
    rig.capture(unconvertible);
    rig.capture(unconvertible);
    // Four blocks were captured, and the three unconvertible ones left nothing in the queue.
    EXPECT_EQ(in->drainAudioBuffers(AudioConsumer::recording).size(), 1u);

    int failureLines = 0;
    for (const auto& m : log.messages())
        if (m.contains("conversion failed")) {
            ++failureLines;
            EXPECT_TRUE(m.startsWith("[USB Mic] ")) << m.toStdString();
            EXPECT_TRUE(m.contains("later buffers are still converted")) << m.toStdString();
            EXPECT_FALSE(m.contains("every buffer from here on")) << m.toStdString();
        }
    EXPECT_EQ(failureLines, 1);
}

TEST(AudioDeviceInputConversion, HeartbeatLinesAreRareAndNeverForTheFirstBuffer) {
    LogCollector log("kalmo.AudioDeviceInput");
    Rig rig;
    auto in = rig.input();
    in->start();
    // 5 s of 10 ms buffers.
    for (int i = 0; i < 500; ++i) {
        rig.capture(tenMs(0.1f));
        // The heartbeat goes by virtual time, so without this step the 500 buffers would all
        // arrive in the same instant.
        rig.scheduler.advance(0.01);
    }
    int first = 0, still = 0;
    for (const auto& m : log.messages()) {
        if (m.contains("first buffer delivered")) {
            ++first;
            // Compares the whole line, so its wording and number format are fixed here: 10 ms at
            // 48 kHz is frames=480.
            EXPECT_EQ(m,
                      "[USB Mic] first buffer delivered — frames=480, format=48000 Hz, 2 ch, float "
                      "planar");
        }
        if (m.contains("still delivering")) ++still;
    }
    EXPECT_EQ(first, 1);
    EXPECT_EQ(still, 2) << "after more than 2 s, twice in 5 s";
}

// ---- delay ------------------------------------------------------------------------

TEST(AudioDeviceInputDelay, EachBufferTakesEffectTheDelayAfterCapture) {
    struct Case {
        double delayMs;
        double latency;
    };
    // A negative delay is kept and read back as it was set, but acts like zero.
    for (const Case c : {Case{0, 0}, Case{-50, 0}, Case{250, 0.25}, Case{40, 0.04}}) {
        SCOPED_TRACE(c.delayMs);
        Rig rig;
        auto in = rig.input();
        in->setExcludedFromMainOutput(false);
        in->setDelayMilliseconds(c.delayMs);
        EXPECT_EQ(in->delayMilliseconds(), c.delayMs);
        in->start();
        rig.capture(tenMs(0.5f));
        if (c.latency > 0) {
            // Stops 1 ms before the buffer is due, at 249 ms for a delay of 250, and takes the
            // last millisecond after the checks. That pins the moment from both sides.
            rig.scheduler.advance(c.latency - 0.001);
            EXPECT_FALSE(in->latestAudioBuffer()) << "not yet";
            EXPECT_EQ(in->level(), 0.0f);
            EXPECT_EQ(in->playbackDeviceId(), "") << "nothing played yet";
            rig.scheduler.advance(0.001);
        }
        EXPECT_TRUE(in->latestAudioBuffer());
        EXPECT_EQ(in->level(), 1.0f);
        // Playback begins with the first buffer that takes effect, not with start(), which is why
        // the id was empty during the wait.
        EXPECT_EQ(in->playbackDeviceId(), "out-1");
    }
}

TEST(AudioDeviceInputDelay, ChangingTheDelayWhileAudioFlowsNeverReordersIt) {
    // `before` and `after` are delays in milliseconds.
    struct Case {
        const char* what;
        double before, after;
    };
    for (const Case c :
         {Case{"lowered", 250, 0}, Case{"lowered a little", 250, 100}, Case{"raised", 0, 250}}) {
        SCOPED_TRACE(c.what);
        Rig rig;
        auto in = rig.input();
        in->setDelayMilliseconds(c.before);
        in->start();
        // Ten buffers 10 ms apart, tagged by value; the delay changes after the fifth.
        std::vector<double> handledAt;
        QObject::connect(in.get(), &AudioDeviceInput::latestAudioBufferChanged,
                         [&]() { handledAt.push_back(rig.scheduler.now()); });
        for (int i = 1; i <= 10; ++i) {
            // Runs before the sixth capture at 50 ms, so the buffers of 0 to 40 ms have the old
            // delay and those of 50 to 90 ms the new one.
            if (i == 6) in->setDelayMilliseconds(c.after);
            rig.capture(tenMs(static_cast<float>(i) / 100.0f));
            rig.scheduler.advance(0.01);
        }
        // Longer than the longest delay, so every buffer has been handled before the queue is
        // read.
        rig.scheduler.advance(1.0);
        const auto buffers = in->drainAudioBuffers(AudioConsumer::recording);
        // Ends the test on a wrong count, since the loop below reads ten entries.
        ASSERT_EQ(buffers.size(), 10u);
        for (int i = 0; i < 10; ++i)
            EXPECT_FLOAT_EQ(buffers[static_cast<std::size_t>(i)]->channel(0)[0], (i + 1) / 100.0f);
        ASSERT_EQ(handledAt.size(), 10u);
        for (std::size_t i = 1; i < handledAt.size(); ++i)
            EXPECT_GE(handledAt[i], handledAt[i - 1]);
        // The first five keep the delay they were captured with.
        EXPECT_NEAR(handledAt[0], c.before / 1000.0, 1e-9);
        // The fifth buffer was captured at 40 ms.
        EXPECT_NEAR(handledAt[4], 0.04 + c.before / 1000.0, 1e-9);
        // The last one was captured at 90 ms with the new delay, or waits behind the old ones.
        EXPECT_NEAR(handledAt[9], std::max(0.09 + c.after / 1000.0, 0.04 + c.before / 1000.0),
                    1e-9);
    }
}

TEST(AudioDeviceInputDelay, BuffersWaitingOutTheDelayAreStillHandledAfterStop) {
    Rig rig;
    auto in = rig.input();
    in->setDelayMilliseconds(100);
    in->start();
    rig.capture(tenMs(0.2f));
    // Closes the capture stream at once, while the buffer already scheduled stays scheduled.
    in->stop();
    EXPECT_FALSE(in->isCapturing());
    EXPECT_EQ(rig.null->openInputCount(), 0u);
    rig.scheduler.advance(0.1);
    // 4 x 0.2: the buffer was handled 100 ms after its capture although the input had stopped.
    EXPECT_NEAR(in->level(), 0.8f, 1e-4f);
    EXPECT_TRUE(in->latestAudioBuffer()) << "the newest buffer and the level stay after stop";
    // The return value is the number of capture streams that took the block.
    EXPECT_EQ(rig.null->captureInput("mic", tenMs(0.1f)), 0) << "nothing captures any more";
}

// ---- playback volume --------------------------------------------------------------

TEST(AudioDeviceInputVolume, StartsExcludedAndSilentThenFollowsTheRules) {
    Rig rig;
    auto in = rig.input();
    EXPECT_TRUE(in->excludedFromMainOutput());
    EXPECT_EQ(in->lastRequestedVolume(), 1.0f);
    EXPECT_EQ(in->faderGain(), 1.0f);
    // The requested volume and the fader gain are both 1 here; being excluded is what makes the
    // result 0.
    EXPECT_EQ(in->playbackVolume(), 0.0f);
    EXPECT_FALSE(in->followsProgramSwitching());
    EXPECT_EQ(in->kind(), InputKind::audioDevice);
    EXPECT_TRUE(in->hasAudio());
    EXPECT_TRUE(in->isAvailable());
    EXPECT_EQ(in->name(), "USB Mic");

    in->start();
    // 100 ms or 4800 frames, enough for the 2000 rendered while silent and the 1000 after.
    for (int i = 0; i < 10; ++i) rig.capture(tenMs(0.5f));
    EXPECT_EQ(rig.leftAfter("out-1", 2000), 0.0f) << "buffers flow, the playback is silent";
    EXPECT_NEAR(in->level(), 1.0f, 1e-4f) << "the meter reads all the same";

    in->setExcludedFromMainOutput(false);
    EXPECT_EQ(in->playbackVolume(), 1.0f) << "at once, no ramp";
    // These frames were queued while the input was still excluded. They are heard all the same, so
    // the volume acts when audio is played and not when it is queued.
    EXPECT_NEAR(rig.leftAfter("out-1", 1000), 0.5f, 1e-6f) << "heard on the default output";
}

// Each case applies its steps in order to a fresh input and then reads the playback volume. The
// steps take the scheduler too, because ramps and fades move only when virtual time does.
TEST(AudioDeviceInputVolume, RulesTable) {
    using Step = std::function<void(AudioDeviceInput&, ManualScheduler&)>;
    struct Case {
        const char* what;
        std::vector<Step> steps;
        float playback;
    };
    // These helpers return functions that run later, so the argument is captured by value; a
    // reference to it would dangle by then.
    const auto fader = [](float g) {
        return [g](AudioDeviceInput& in, ManualScheduler&) { in.setFaderGain(g); };
    };
    const auto wait = [](double s) {
        return [s](AudioDeviceInput&, ManualScheduler& sc) { sc.advance(s); };
    };
    const auto excluded = [](bool e) {
        return [e](AudioDeviceInput& in, ManualScheduler&) { in.setExcludedFromMainOutput(e); };
    };
    const auto muted = [](bool m) {
        return [m](AudioDeviceInput& in, ManualScheduler&) { in.setMuted(m); };
    };
    const auto volume = [](float v) {
        return [v](AudioDeviceInput& in, ManualScheduler&) { in.setVolume(v); };
    };
    const auto fade = [](double d) {
        return [d](AudioDeviceInput& in, ManualScheduler&) { in.fadeOut(d); };
    };
    // The full length of a fader ramp; after this wait the gain has reached its target.
    const double ramp = FaderRamp::stepCount * FaderRamp::stepInterval;
    // Half way from 1 to 0.4 is 0.7. Gain 0.5 x volume 0.8 is 0.4. A fade of 1 s in 20 steps moves
    // 0.05 every 50 ms, so it stands at 0.5 after 0.5 s and at 0.25 after 0.75 s. Mute ends a fade
    // for good: unmuting gives 1 and not the 0.5 the fade had reached.
    const Case cases[] = {
        {"a fader move while excluded stores the gain; letting it in applies it at once",
         {fader(0.5f), wait(ramp), excluded(false)},
         0.5f},
        {"a fader move ramps", {excluded(false), fader(0.5f), wait(ramp)}, 0.5f},
        {"half way through the ramp",
         {excluded(false), fader(0.4f), wait(3 * FaderRamp::stepInterval)},
         0.7f},
        {"mute silences at once", {excluded(false), muted(true)}, 0.0f},
        {"unmute gives gain x volume",
         {excluded(false), fader(0.5f), wait(ramp), volume(0.8f), muted(true), muted(false)},
         0.4f},
        {"a fade-out ends at 0", {excluded(false), fade(1.0), wait(1.0)}, 0.0f},
        {"a fade-out goes in 20 steps", {excluded(false), fade(1.0), wait(0.5)}, 0.5f},
        {"a fade of 0 is at once", {excluded(false), fade(0.0)}, 0.0f},
        {"setVolume stops a fade",
         {excluded(false), fade(1.0), wait(0.5), volume(1.0f), wait(1.0)},
         1.0f},
        {"excluding again while fading changes nothing",
         {excluded(false), fade(1.0), wait(0.5), excluded(false), wait(0.25)},
         0.25f},
        {"mute during a fade, then unmute, restores the volume",
         {excluded(false), fade(1.0), wait(0.5), muted(true), muted(false)},
         1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        auto in = rig.input();
        in->start();
        rig.capture(tenMs(0.1f));  // playback runs
        // Runs after a first buffer was handled, so the steps act on a playback that exists and
        // not on stored settings alone.
        for (const auto& step : c.steps) step(*in, rig.scheduler);
        EXPECT_NEAR(in->playbackVolume(), c.playback, 1e-5f);
    }
}

TEST(AudioDeviceInputVolume, PlaysOnTheChosenOutputDeviceBeforeAndAfterTheFirstBuffer) {
    Rig rig;
    auto in = rig.input();
    in->setExcludedFromMainOutput(false);
    // Set before there is a playback, so the choice has to be remembered until the first buffer
    // starts one.
    in->setOutputDevice(headphones);
    EXPECT_EQ(in->pendingOutputDevice(), headphones);
    EXPECT_EQ(in->playbackDeviceId(), "") << "taken up when playback starts";
    in->start();
    for (int i = 0; i < 10; ++i) rig.capture(tenMs(0.3f));
    EXPECT_EQ(in->playbackDeviceId(), "out-2");
    EXPECT_NEAR(rig.leftAfter("out-2", 1000), 0.3f, 1e-6f);
    // Rendering the other device as well shows that the audio moved there and was not doubled.
    EXPECT_EQ(rig.leftAfter("out-1", 1000), 0.0f);

    // Moves a playback that is already running, without a new start.
    in->setOutputDevice(std::nullopt);
    EXPECT_EQ(in->playbackDeviceId(), "out-1") << "absent: the default output";
    // New blocks, so that the default output has something to play after the move.
    for (int i = 0; i < 10; ++i) rig.capture(tenMs(0.3f));
    EXPECT_NEAR(rig.leftAfter("out-1", 1000), 0.3f, 1e-6f);
    EXPECT_EQ(rig.leftAfter("out-2", 1000), 0.0f);
}

// ---- listing and hot-plug -------------------------------------------------------------

TEST(AudioInputManager, ListsEveryInputDeviceAndMakesNewInputsOnEveryRefresh) {
    Rig rig;
    AudioInputManager manager(*rig.engine, rig.scheduler);
    EXPECT_TRUE(manager.devices().empty());
    int refreshes = 0;
    QObject::connect(&manager, &AudioInputManager::devicesChanged,
                     [&](const AudioDeviceInputList&) { ++refreshes; });
    manager.refreshDevices();
    ASSERT_EQ(manager.devices().size(), 2u);
    EXPECT_EQ(manager.devices()[0]->name(), "USB Mic");
    EXPECT_EQ(manager.devices()[1]->name(), "Interface");
    EXPECT_EQ(manager.devices()[1]->device(), interface4);
    // A shared pointer of its own keeps this input alive when the refresh replaces the list.
    const auto first = manager.devices()[0];
    manager.refreshDevices();
    // A refresh makes new objects with new ids even for a device that was listed before, so
    // neither the pointer nor the id identifies a device across refreshes.
    EXPECT_NE(manager.devices()[0], first);
    EXPECT_NE(manager.devices()[0]->id(), first->id());
    EXPECT_EQ(refreshes, 2);

    // An input taken into the show keeps running on its own object.
    first->start();
    // Reaches `first` although the manager no longer lists it.
    rig.capture(tenMs(0.1f));
    EXPECT_TRUE(first->latestAudioBuffer());
}

TEST(AudioInputManager, FollowsInputDevicesPluggedInAndOutAfterTheFirstRefresh) {
    Rig rig;
    AudioInputManager manager(*rig.engine, rig.scheduler);
    int refreshes = 0;
    QObject::connect(&manager, &AudioInputManager::devicesChanged,
                     [&](const AudioDeviceInputList&) { ++refreshes; });
    const AudioDeviceInfo usb{"usb", "Headset", "usb"};

    rig.null->setDevices({speakers}, {mic, interface4, usb}, "out-1", "mic");
    // The change is posted, so this step gives the manager its chance to react; without it the
    // next check would prove nothing.
    rig.scheduler.runPending();
    EXPECT_TRUE(manager.devices().empty()) << "nothing before the first refresh";

    manager.refreshDevices();
    ASSERT_EQ(manager.devices().size(), 3u);
    // A burst of changes makes one refresh.
    rig.null->setDevices({speakers}, {mic}, "out-1", "mic");
    // Both changes are made before pending work runs. The count goes from 1 to 2, and the list
    // shows the second change.
    rig.null->setDevices({speakers}, {mic, usb}, "out-1", "mic");
    rig.scheduler.runPending();
    EXPECT_EQ(refreshes, 2);
    ASSERT_EQ(manager.devices().size(), 2u);
    EXPECT_EQ(manager.devices()[1]->name(), "Headset");
    // A change of the outputs only leaves the inputs alone.
    const auto before = manager.devices();
    rig.null->setDevices({speakers, headphones}, {mic, usb}, "out-2", "mic");
    rig.scheduler.runPending();
    // Compares pointers: equal lists mean that the input objects were kept, not rebuilt with the
    // same devices.
    EXPECT_EQ(manager.devices(), before);
    EXPECT_EQ(refreshes, 2);
}

TEST(AudioInputManager, NoticesChangesTheAudioSystemDoesNotAnnounceWithinASecond) {
    LogCollector log("kalmo.AudioDeviceInput");
    Rig rig;
    // From here on the manager can learn of a change only by looking at the device list itself.
    rig.null->setAnnouncesChanges(false);
    AudioInputManager manager(*rig.engine, rig.scheduler);
    manager.refreshDevices();
    // The microphone, which the change below takes away.
    auto inShow = manager.devices()[0];
    inShow->start();
    const AudioDeviceInfo usb{"usb", "Headset", "usb"};

    // Two inputs before and two after: comparing the number of devices would miss this change.
    rig.null->setDevices({speakers}, {interface4, usb}, "out-1");
    rig.scheduler.runPending();
    EXPECT_EQ(manager.devices().size(), 2u);
    EXPECT_EQ(manager.devices()[1]->name(), "Interface") << "not seen yet";
    EXPECT_TRUE(inShow->isCapturing());

    // One poll interval of virtual time is enough for the manager to see the new list and for the
    // running input to see that its device is gone.
    rig.scheduler.advance(AudioInputManager::devicePollInterval);
    ASSERT_EQ(manager.devices().size(), 2u);
    EXPECT_EQ(manager.devices()[1]->name(), "Headset");
    EXPECT_FALSE(inShow->isCapturing()) << "the input in the show noticed its device went";
    int lines = 0;
    for (const auto& m : log.messages()) lines += m.contains("no audio") ? 1 : 0;
    EXPECT_EQ(lines, 1);

    // Nothing changed: no refresh.
    const auto before = manager.devices();
    // Five more looks at an unchanged list have to leave the same objects in place.
    rig.scheduler.advance(5 * AudioInputManager::devicePollInterval);
    EXPECT_EQ(manager.devices(), before);
}

// ---- failures -------------------------------------------------------------------------

TEST(AudioDeviceInputFailure, ADeviceThatFailsLeavesTheInputSilentWithOneLine) {
    struct Case {
        const char* what;
        std::function<void(Rig&)> breakIt;  // after a first buffer was handled
        const char* reason;
    };
    // The removal reports a fixed reason; the stream failure passes on the text the backend gave.
    const Case cases[] = {
        {"unplugged", [](Rig& r) { r.null->setDevices({speakers}, {interface4}, "out-1"); },
         "the device was removed"},
        {"the stream fails", [](Rig& r) { r.null->failInput("mic", "the server went away"); },
         "the server went away"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCollector log("kalmo.AudioDeviceInput");
        Rig rig;
        auto in = rig.input();
        // A second input on another device, to show that the failure stays with the input it
        // belongs to.
        auto other = rig.input(interface4);
        in->start();
        other->start();
        rig.capture(tenMs(0.1f));
        c.breakIt(rig);
        // The break is only posted until now; here the input takes note of it.
        rig.scheduler.runPending();
        EXPECT_FALSE(in->isCapturing());
        // 4 x 0.1 from the buffer handled before the failure.
        EXPECT_NEAR(in->level(), 0.4f, 1e-4f) << "the last level stays";
        EXPECT_EQ(rig.null->captureInput("mic", tenMs(0.2f)), 0);
        rig.capture(tenMs(0.2f), "quad");
        EXPECT_NEAR(other->level(), 0.8f, 1e-4f) << "the show runs on";

        std::vector<QString> lines;
        for (const auto& m : log.messages())
            if (m.contains("no audio")) lines.push_back(m);
        // Ends the test unless there is exactly one line, as the next check reads the first.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], QStringLiteral("[USB Mic] no audio: %1 — the input is silent until it "
                                           "is started again")
                                .arg(c.reason));
    }
}

TEST(AudioDeviceInputFailure, ABusyOrMissingDeviceIsLoggedOnceHoweverOftenItIsStarted) {
    LogCollector log("kalmo.AudioDeviceInput");
    Rig rig;
    rig.null->setInputBusy("mic", true);
    auto busy = rig.input();
    // This id is not in the rig's device list, so the start finds no device.
    auto missing = rig.input({"gone", "Old Mic", "gone"});
    // Three failed starts for each of the two inputs, which together may log two lines.
    for (int i = 0; i < 3; ++i) {
        busy->start();
        missing->start();
        rig.scheduler.runPending();
        EXPECT_FALSE(busy->isCapturing());
        EXPECT_FALSE(missing->isCapturing());
    }
    std::vector<QString> lines;
    for (const auto& m : log.messages())
        if (m.contains("no audio")) lines.push_back(m);
    // Sorting puts "[Old Mic]" before "[USB Mic]", so the checks below do not depend on which
    // start was logged first.
    std::sort(lines.begin(), lines.end());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].startsWith("[Old Mic] no audio: the device is not available"))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("[USB Mic] no audio: the device is busy"))
        << lines[1].toStdString();

    // Once the device is free again, a start captures.
    rig.null->setInputBusy("mic", false);
    // A failed start leaves nothing behind that would block a later one on the same object.
    busy->start();
    rig.capture(tenMs(0.1f));
    EXPECT_TRUE(busy->isCapturing());
    EXPECT_TRUE(busy->latestAudioBuffer());
}

TEST(AudioDeviceInputFailure, AFailureOfAStoppedStreamDoesNotStopTheNextOne) {
    Rig rig;
    auto in = rig.input();
    in->start();
    rig.null->failInput("mic", "late news");  // posted, not yet handled
    // Stop and start both happen while the failure is still waiting to be handled. When it runs, a
    // new stream is open, so the input has to recognise that the message belongs to the old one.
    in->stop();
    in->start();
    rig.scheduler.runPending();
    EXPECT_TRUE(in->isCapturing());
    rig.capture(tenMs(0.1f));
    EXPECT_TRUE(in->latestAudioBuffer());
}

// ---- a real audio server --------------------------------------------------------------

namespace {

// Plays a 440 Hz tone at `amplitude` into the null sink, topped up as it plays.
struct TonePlayer {
    std::shared_ptr<AudioOutputSource> source;
    AudioBufferPtr tone;
    TonePlayer(AudioEngine& engine, float amplitude,
               const QString& sink = QStringLiteral("kalmo_null")) {
        // 4800 frames are 100 ms and hold exactly 44 periods of 440 Hz, so the end of one push
        // joins the start of the next without a jump.
        auto b = AudioBuffer::make(48000, 2, 4800);
        for (int i = 0; i < 4800; ++i)
            b->channel(0)[i] = b->channel(1)[i] =
                amplitude * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / 48000.0));
        tone = b;
        source = engine.addSource(sink);
    }
    // Keeps the tone going and the events flowing until `done` or `seconds` have passed.
    bool playUntil(QCoreApplication& app, const std::function<bool()>& done, double seconds = 5) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            // False means that the time ran out. Some callers pass a condition that never holds,
            // just to keep the tone playing for a while.
            if (timer.elapsed() > seconds * 1000) return false;
            // Tops up below 9600 frames, or 200 ms, so the 5 ms sleeps of this loop do not leave
            // the sink without audio.
            if (source->queuedFrames() < 9600) source->push(tone);
            // Work delivered through the Qt event loop gets done only here, because the test runs
            // no exec() of its own.
            app.processEvents();
            QThread::msleep(5);
        }
        return true;
    }
};

} // namespace

// Captures what the engine plays into a null sink of the PulseAudio daemon that the
// test runner starts, through sources remapped from the sink's monitor: one in stereo,
// one with four channels whose rear pair carries the front pair again (so the left side
// comes out at twice the level when every channel is used). The sink is the test's own,
// so that tests playing into "kalmo_null" at the same time do not add to what it hears.
// Skipped where no audio server runs.
TEST(AudioDeviceInputServer, CapturesANullSinkMonitorWhileSomethingPlays) {
    if (!audioServerRuns())
        GTEST_SKIP() << "no PulseAudio server runs here (scripts/run-tests starts one)";
    // The process id keeps runs that share a server apart, as each makes its own sink.
    const QString sink = QStringLiteral("kalmo_capture_test_%1").arg(QCoreApplication::applicationPid());
    ServerModule nullSink({"module-null-sink", "sink_name=" + sink});
    if (!nullSink.loaded()) GTEST_SKIP() << "the server cannot make a null sink";
    struct Case {
        const char* what;
        QString source;
        QStringList remap;
        // How much louder the left side comes out than the tone that was played.
        float gain;
    };
    const Case cases[] = {
        {"stereo", sink + "_stereo", {}, 1.0f},
        {"four channels",
         sink + "_quad",
         {"channels=4", "master_channel_map=left,right,left,right",
          "channel_map=front-left,front-right,rear-left,rear-right"},
         2.0f},
    };
    // QCoreApplication keeps a reference to argc, so this variable has to live as long as the
    // application.
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RemappedMonitor monitor(c.source, c.remap, sink);
        ASSERT_TRUE(monitor.loaded());
        AudioEngine engine(std::make_unique<QtAudioBackend>());
        QtScheduler scheduler(&app);
        AudioInputManager manager(engine, scheduler);
        QElapsedTimer listing;
        listing.start();
        // The backend learns of the new sink through events, so the loop keeps them flowing for up
        // to 5 s.
        while (!engine.outputDevice(sink) && listing.elapsed() < 5000) {
            app.processEvents();
            QThread::msleep(5);
        }
        ASSERT_TRUE(engine.outputDevice(sink)) << "the sink is listed as an output";
        auto in = listedInput(app, engine, manager, c.source);
        ASSERT_TRUE(in) << "the remapped monitor is listed as an input";
        in->start();

        constexpr float amplitude = 0.25f;
        TonePlayer player(engine, amplitude, sink);
        // The largest left sample in the newest buffer, or 0 while there is none. A period of 440
        // Hz is about 109 frames, so a buffer of that length contains a crest.
        auto leftPeak = [&]() {
            const auto b = in->latestAudioBuffer();
            float peak = 0.0f;
            for (int i = 0; b && i < b->frameCount(); ++i)
                peak = std::max(peak, std::abs(b->channel(0)[i]));
            return peak;
        };
        // 0.25 for stereo. With four channels the front left and the rear left carry the same
        // signal and add up to 0.5.
        const float expected = amplitude * c.gain;
        // Ends as soon as the peak is within a tenth of the expected value. The result is not
        // looked at, since the checks that follow tell more exactly what was missing.
        player.playUntil(app, [&] { return std::abs(leftPeak() - expected) <= 0.1f * expected; });
        EXPECT_TRUE(in->isCapturing());
        ASSERT_TRUE(in->latestAudioBuffer()) << "no buffer captured within 5 s";
        EXPECT_EQ(in->latestAudioBuffer()->sampleRate(), 48000.0);
        EXPECT_EQ(in->latestAudioBuffer()->channelCount(), 2);
        EXPECT_NEAR(leftPeak(), expected, 0.1f * expected);
        EXPECT_GT(in->level(), 0.0f);
        in->stop();
        EXPECT_FALSE(in->isCapturing());
    }
}

TEST(AudioDeviceInputServer, ASourceRemovedWhileCapturingLeavesTheInputSilentWithOneLine) {
    if (!audioServerRuns())
        GTEST_SKIP() << "no PulseAudio server runs here (scripts/run-tests starts one)";
    LogCollector log("kalmo.AudioDeviceInput");
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    // No sink is named here, unlike in the test above; the tone player below likewise uses its
    // default.
    RemappedMonitor monitor("kalmo_null_unplugged", {});
    if (!monitor.loaded()) GTEST_SKIP() << "the server has no kalmo_null sink to capture";
    AudioEngine engine(std::make_unique<QtAudioBackend>());
    QtScheduler scheduler(&app);
    AudioInputManager manager(engine, scheduler);
    auto in = listedInput(app, engine, manager, "kalmo_null_unplugged");
    ASSERT_TRUE(in);
    in->start();
    TonePlayer player(engine, 0.25f);
    // Waits until sound has really been captured, so the removal hits a running stream and not one
    // still starting.
    ASSERT_TRUE(player.playUntil(app, [&] { return in->level() > 0.0f; }));

    // Takes the source away on the server while the input is capturing; the test does not call
    // stop().
    monitor.unload();
    EXPECT_TRUE(player.playUntil(app, [&] { return !in->isCapturing(); }))
        << "the input noticed that its source went";
    // Blocks captured before the capture closed are still handled; then nothing more.
    player.playUntil(app, [] { return false; }, 0.2);
    // Remembered only after the 0.2 s above, so blocks that were still on their way do not count
    // as late arrivals.
    const auto lastBuffer = in->latestAudioBuffer();
    const float lastLevel = in->level();
    // A while longer (more than one look at the device list): nothing more is logged.
    player.playUntil(app, [] { return false; }, 1.5 * AudioInputManager::devicePollInterval);
    std::vector<QString> lines;
    for (const auto& m : log.messages())
        if (m.contains("no audio")) lines.push_back(m);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].startsWith("[Remapped Monitor of Null Output] no audio: "))
        << lines[0].toStdString();
    // The same object as before, so not even a buffer with equal content has replaced it.
    EXPECT_EQ(in->latestAudioBuffer(), lastBuffer) << "nothing arrives any more";
    EXPECT_EQ(in->level(), lastLevel) << "the last level stays";
}

TEST(AudioDeviceInputServer, ASourceAddedOnTheServerIsOfferedWithoutARefreshByHand) {
    if (!audioServerRuns())
        GTEST_SKIP() << "no PulseAudio server runs here (scripts/run-tests starts one)";
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    AudioEngine engine(std::make_unique<QtAudioBackend>());
    QtScheduler scheduler(&app);
    AudioInputManager manager(engine, scheduler);
    // The first refresh is what makes the manager follow changes; before it the list stays empty
    // whatever is plugged in.
    manager.refreshDevices();
    auto offered = [&]() {
        return std::any_of(manager.devices().begin(), manager.devices().end(), [](const auto& d) {
            return d->device().id == QLatin1String("kalmo_null_plugged");
        });
    };
    // Rules out a source of this name left on the server, which would make the final check pass
    // without any notice of a change.
    EXPECT_FALSE(offered());
    RemappedMonitor monitor("kalmo_null_plugged", {});
    if (!monitor.loaded()) GTEST_SKIP() << "the server has no kalmo_null sink to remap";
    QElapsedTimer timer;
    timer.start();
    // Only lets events run and never refreshes, so the source can appear in the list through the
    // manager's own doing alone.
    while (!offered() && timer.elapsed() < 5000) {
        app.processEvents();
        QThread::msleep(5);
    }
    EXPECT_TRUE(offered());
}
