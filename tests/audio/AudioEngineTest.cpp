/*
 * Pushes blocks of one constant value into engine sources and pulls the mixed result from a null
 * backend, which renders just the frames a test asks for, so timing plays no part. A pushed block
 * is converted to the engine's format, queued on its source, and mixed into one stream per device
 * when that device renders. A source stays silent until it has gathered enough frames, so tests
 * must push at least that many before they expect sound. The converter is also tested alone, and
 * one test plays through a real audio server when there is one.
 */
#include "audio/AudioConverter.h"
#include "audio/AudioEngine.h"
#include "audio/NullAudioBackend.h"
#include "audio/QtAudioBackend.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <cmath>
#include <functional>

using namespace kalmo;

namespace {

// The default of 4800 frames is 100 ms at 48 kHz, enough for a fresh source to start on the first
// pull.
AudioBufferPtr constant(float value, int frames = 4800, double rate = 48000, int channels = 2) {
    auto b = AudioBuffer::make(rate, channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i) b->channel(c)[i] = value;
    return b;
}

// The engine owns the backend, and the raw pointer is kept so that tests can change devices and
// render. It is valid only as long as the engine lives.
struct NullRig {
    NullAudioBackend* null;
    std::unique_ptr<AudioEngine> engine;
    NullRig() {
        auto backend = std::make_unique<NullAudioBackend>();
        null = backend.get();
        // The devices are in place before the engine is built. The last two arguments name the
        // default output and input.
        null->setDevices({{"out-1", "Speakers", "out-1"}, {"out-2", "Headphones", "out-2"}},
                         {{"in-1", "Microphone", "in-1"}}, "out-1", "in-1");
        engine = std::make_unique<AudioEngine>(std::move(backend));
    }
    // Left channel of the next `frames` frames of device `id`.
    std::vector<float> left(const QString& id, int frames) {
        // Rendering consumes queued sound, so successive calls return successive stretches. The
        // samples are interleaved stereo: frames 0, 1 and 2 have their left samples at 0, 2 and 4.
        auto all = null->renderOutput(id, frames);
        std::vector<float> l;
        for (int i = 0; i < frames; ++i) l.push_back(all[static_cast<std::size_t>(2 * i)]);
        return l;
    }
};

} // namespace

TEST(AudioEngine, ListsDevicesAndDefaultsAndReportsChanges) {
    NullRig rig;
    EXPECT_TRUE(rig.engine->isNullBackend());
    ASSERT_EQ(rig.engine->outputDevices().size(), 2);
    EXPECT_EQ(rig.engine->inputDevices().size(), 1);
    EXPECT_EQ(rig.engine->defaultOutputDevice()->name, "Speakers");
    EXPECT_EQ(rig.engine->defaultInputDevice()->uid, "in-1");
    EXPECT_EQ(rig.engine->outputDevice("out-2")->name, "Headphones");
    EXPECT_FALSE(rig.engine->outputDevice("gone"));

    int changes = 0;
    QObject::connect(rig.engine.get(), &AudioEngine::devicesChanged, [&]() { ++changes; });
    // One call replaces both lists and the default output, and must give a single signal. With no
    // fourth argument there is no default input.
    rig.null->setDevices({{"out-2", "Headphones", "out-2"}}, {}, "out-2");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(rig.engine->defaultOutputDevice()->uid, "out-2");
    EXPECT_FALSE(rig.engine->defaultInputDevice());
}

TEST(AudioEngine, MixSumsEverySourceThenClampsOnceInAnyOrder) {
    const std::vector<float> values{0.8f, 0.8f, -0.6f};
    std::vector<std::vector<float>> results;
    // Clamping after each addition would make the result depend on order: 0.8 + 0.8 cut to 1.0,
    // then less 0.6, gives 0.4, while starting from -0.6 gives 1.0.
    for (const auto& order : {std::vector<int>{0, 1, 2}, std::vector<int>{2, 1, 0},
                              std::vector<int>{1, 2, 0}}) {
        NullRig rig;
        // Holding the pointers keeps the sources in the mix, since a released source drops out of
        // it.
        std::vector<std::shared_ptr<AudioOutputSource>> sources;
        for (int i : order) {
            sources.push_back(rig.engine->addSource("out-1"));
            sources.back()->push(constant(values[static_cast<std::size_t>(i)]));
        }
        results.push_back(rig.left("out-1", 1000));
        EXPECT_EQ(rig.engine->streamCount(), 1u) << "one mixed stream per device";
    }
    for (float v : results[0]) EXPECT_FLOAT_EQ(v, 1.0f) << "0.8 + 0.8 - 0.6, not clamp(1.6) - 0.6";
    // Exact equality, so the order of adding may not leave even a rounding difference.
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);

    NullRig rig;
    auto a = rig.engine->addSource();
    auto b = rig.engine->addSource();
    a->push(constant(0.9f));
    b->push(constant(0.9f));
    for (float v : rig.left("out-1", 100)) EXPECT_EQ(v, 1.0f) << "the sum is clamped";
}

TEST(AudioEngine, GainChangesRampWithoutAClick) {
    NullRig rig;
    auto source = rig.engine->addSource("out-2");
    // One second of sound, so the silence at the end of the ramp comes from the gain and not from
    // an empty queue.
    source->push(constant(0.5f, 48000));
    // Gets the source sounding at full gain first; a gain set on a waiting source would apply at
    // once, without a ramp.
    rig.left("out-2", 1000);
    source->setGain(0.0f);
    const auto ramp = rig.left("out-2", 1000);
    EXPECT_NEAR(ramp[0], 0.5f, 0.01f) << "no jump";
    for (std::size_t i = 1; i < ramp.size(); ++i) {
        EXPECT_LE(ramp[i], ramp[i - 1] + 1e-7f);
        // A linear ramp from 0.5 to 0 falls by 0.5 / rampFrames a frame. The small margins here
        // and above absorb float rounding.
        EXPECT_LE(ramp[i - 1] - ramp[i], 0.5f / AudioOutputSource::rampFrames + 1e-6f);
    }
    EXPECT_EQ(ramp[AudioOutputSource::rampFrames], 0.0f);
    EXPECT_EQ(rig.left("out-1", 100), std::vector<float>(100, 0.0f)) << "other device silent";
}

// A source that was heard and now waits (a player that seeked, or one whose sound ran
// out) and is silenced before it plays again starts silent: the ramp that keeps a
// sounding source from clicking has nothing to ramp from, so its first frames are not
// heard at the old gain.
TEST(AudioEngine, AGainSetWhileASourceWaitsAppliesToItsFirstFramesAtOnce) {
    // Two ways to make a sounding source wait. In the second, part of the queue has already been
    // played, so pulling another startFrames is sure to empty it.
    const struct {
        const char* how;
        std::function<void(NullRig&, AudioOutputSource&)> wait;
    } cases[] = {
        {"cleared", [](NullRig&, AudioOutputSource& s) { s.clear(); }},
        {"ran dry", [](NullRig& rig, AudioOutputSource&) { rig.left("out-1", AudioOutputSource::startFrames); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        NullRig rig;
        auto source = rig.engine->addSource();
        // Exactly the amount that lets a source start, so it is heard on the next pull.
        source->push(constant(0.5f, AudioOutputSource::startFrames));
        EXPECT_EQ(rig.left("out-1", 100), std::vector<float>(100, 0.5f)) << "heard at its gain";
        c.wait(rig, *source);
        source->setGain(0.0f);
        source->push(constant(0.5f, AudioOutputSource::startFrames));
        const int ramp = AudioOutputSource::rampFrames;
        // The window is as long as a ramp, so a fade from the old gain would leave non-zero
        // samples in it.
        EXPECT_EQ(rig.left("out-1", ramp), std::vector<float>(ramp, 0.0f)) << "not heard at the old gain";
        // Back at full gain while it waits again, it starts at full gain.
        c.wait(rig, *source);
        source->setGain(1.0f);
        source->push(constant(0.5f, AudioOutputSource::startFrames));
        EXPECT_EQ(rig.left("out-1", 100), std::vector<float>(100, 0.5f));
    }
}

TEST(AudioEngine, BuffersInAnotherRateOrLayoutAreConvertedNotDropped) {
    NullRig rig;
    auto source = rig.engine->addSource();
    source->push(constant(0.25f, 4410, 44100, 1));  // 0.1 s mono
    // 4410 frames at 44.1 kHz become 4410 * 48000 / 44100 = 4800. The margin leaves room for what
    // the resampler holds back.
    EXPECT_NEAR(source->queuedFrames(), 4800, 40);
    auto all = rig.null->renderOutput("out-1", 4000);
    // Away from the resampler's edges both channels carry the mono value at full level.
    for (int i = 200; i < 3800; ++i) {
        EXPECT_NEAR(all[static_cast<std::size_t>(2 * i)], 0.25f, 1e-3f);
        EXPECT_EQ(all[static_cast<std::size_t>(2 * i)], all[static_cast<std::size_t>(2 * i + 1)]);
    }
}

TEST(AudioEngine, UnknownDeviceFallsBackToTheDefaultAndReleasedSourcesLeave) {
    NullRig rig;
    {
        // The inner scope holds the only reference, so leaving it releases the source while most
        // of its sound is still queued.
        auto source = rig.engine->addSource("no-such-device");
        EXPECT_EQ(source->deviceId(), "out-1");
        source->push(constant(0.3f));
        EXPECT_NEAR(rig.left("out-1", 10)[5], 0.3f, 1e-6f);
    }
    EXPECT_EQ(rig.left("out-1", 10), std::vector<float>(10, 0.0f));
    auto other = rig.engine->addSource("out-2");
    // The new source needs a stream on the second device, so a count of 1 means the first device's
    // stream is gone.
    EXPECT_EQ(rig.engine->streamCount(), 1u) << "the idle stream was closed";
    EXPECT_EQ(rig.null->openStreamCount(), 1u);
}

TEST(AudioEngine, QueueStaysBoundedWhenNobodyPulls) {
    NullRig rig;
    auto source = rig.engine->addSource();
    // Offers 30 * 4800 = 144000 frames without a single render; the queue must stop exactly at its
    // limit.
    for (int i = 0; i < 30; ++i) source->push(constant(0.1f, 4800));
    EXPECT_EQ(source->queuedFrames(), AudioOutputSource::maxQueuedFrames);
}

TEST(AudioConverter, KeepsCanonicalBlocksAndCountsRebuilds) {
    AudioConverter converter;
    auto canonical = constant(0.1f, 64);
    // Compares pointers: a block already in the target format comes back as the same buffer, not a
    // copy.
    EXPECT_EQ(converter.convert(canonical), canonical);
    // Both figures are the scaled count rounded down plus 32: 1024 * 48000 / 44100 gives 1114 + 32
    // = 1146, and 1024 + 32 = 1056.
    EXPECT_EQ(converter.outputCapacity(44100, 1024), 1146);
    EXPECT_EQ(converter.outputCapacity(48000, 1024), 1056);
    converter.convert(constant(0.1f, 64, 44100, 1));
    converter.convert(constant(0.1f, 64, 44100, 1));
    converter.convert(constant(0.1f, 64, 96000, 6));
    // The second 44.1 kHz mono block reuses the resampler built for the first, and the canonical
    // block needed none. Only the two new formats count.
    EXPECT_EQ(converter.rebuildCount(), 2);
    EXPECT_FALSE(converter.convert(nullptr));
}

// Peak resident memory of this process so far, in bytes.
long long peakResidentBytes() {
    // Where this file cannot be opened the result is -1 both before and after, so the measured
    // growth is 0.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    // The kernel gives this figure in kB, hence the factor 1024.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

TEST(AudioConverter, OutputsThatCannotBeOneBufferAreRefusedWithoutLargeScratch) {
    // The middle cases sit one input frame either side of maxFrames / 48, rounded down. One frame
    // more gives an output above maxFrames, and one less leaves 48 frames or more to spare.
    struct Case {
        const char* what;
        double rate;
        int frames;
        bool converts;
    };
    // 1 kHz to 48 kHz multiplies the frame count by 48.
    const Case cases[] = {
        {"the largest block at 1 kHz", 1000, AudioBuffer::maxFrames, false},
        {"just over one buffer of output", 1000, AudioBuffer::maxFrames / 48 + 1, false},
        {"just within one buffer of output", 1000, AudioBuffer::maxFrames / 48 - 1, true},
        {"one second at 44.1 kHz", 44100, 44100, true},
    };
    for (const auto& c : cases) {
        AudioConverter converter;
        // Allocated before the first memory reading, so the input block is not counted as growth.
        const auto block = constant(0.25f, c.frames, c.rate, 1);
        ASSERT_TRUE(block) << c.what;
        // A peak never falls, so a case shows growth only beyond the highest point reached by
        // earlier ones. The order of the cases therefore affects what is measured.
        const long long before = peakResidentBytes();
        const auto out = converter.convert(block);
        const long long growth = peakResidentBytes() - before;
        EXPECT_EQ(static_cast<bool>(out), c.converts) << c.what;
        if (out) {
            // All of it but what the resampler keeps back to fill its filter.
            const double expected = c.frames * 48000.0 / c.rate;
            // For the 44.1 kHz case the count must lie between 45952 and 48001.
            EXPECT_LE(out->frameCount(), expected + 1) << c.what;
            EXPECT_GE(out->frameCount(), expected - 2048) << c.what;
        }
        EXPECT_LT(growth, 48ll << 20) << c.what << ": the scratch stays near one buffer";
    }
}

TEST(AudioConverter, ABlockTheResamplerKeepsWhollyGivesAnEmptyBlock) {
    // Resamplers hold back their first input to fill their filter: a tiny first block
    // may give nothing yet, which is an empty block, not a failure.
    AudioConverter converter;
    int total = 0;
    // The same converter takes all the blocks, so its held-back input carries over. Eight frames
    // make 8 * 48000 / 44100, about 8.7, hence the limit of 9.
    for (int i = 0; i < 8; ++i) {
        const auto out = converter.convert(constant(0.5f, 1, 44100, 2));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->channelCount(), 2);
        total += out->frameCount();
    }
    EXPECT_LE(total, 9);
}

// The Qt Multimedia backend against the PulseAudio null sink that the test runner
// starts; skipped where no audio server runs.
TEST(QtAudioBackend, PlaysOnTheServersNullSink) {
    // The application object keeps a reference to this variable, so it must outlive it.
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    auto backend = std::make_unique<QtAudioBackend>();
    if (backend->outputDevices().isEmpty())
        GTEST_SKIP() << "no audio server lists an output device here";
    AudioEngine engine(std::move(backend));
    EXPECT_FALSE(engine.isNullBackend());
    ASSERT_TRUE(engine.defaultOutputDevice());
    auto source = engine.addSource();
    source->push(constant(0.1f, 48000));
    const int queued = source->queuedFrames();
    QElapsedTimer timer;
    timer.start();
    // Wait (bounded) for the device to start pulling; no timing is asserted.
    while (source->queuedFrames() == queued && timer.elapsed() < 5000) {
        // Runs the event loop so that work the backend has posted to this thread can proceed while
        // the test waits.
        app.processEvents();
        QThread::msleep(10);
    }
    EXPECT_LT(source->queuedFrames(), queued) << "the sink pulled from the mix";
}

TEST(AudioEngine, ASourceGathersFiftyMillisecondsBeforeItPlays) {
    NullRig rig;
    auto source = rig.engine->addSource();
    source->push(constant(0.2f, 1000));
    EXPECT_EQ(rig.left("out-1", 500), std::vector<float>(500, 0.0f)) << "still gathering";
    // Brings the total to exactly startFrames. This works only because the silent pull took
    // nothing from the 1000 frames already queued.
    source->push(constant(0.2f, AudioOutputSource::startFrames - 1000));
    EXPECT_EQ(rig.left("out-1", 500), std::vector<float>(500, 0.2f));
    // Only startFrames - 500 frames are left, so this pull empties the queue and puts the source
    // back to gathering.
    rig.left("out-1", AudioOutputSource::startFrames);  // runs dry
    source->push(constant(0.2f, 600));
    EXPECT_EQ(rig.left("out-1", 100), std::vector<float>(100, 0.0f)) << "gathering again";
    // Lifts the wait for a full start amount, so the 600 queued frames can be heard although no
    // more follow.
    source->playOut();
    EXPECT_EQ(rig.left("out-1", 100), std::vector<float>(100, 0.2f)) << "a last remainder plays";
}
