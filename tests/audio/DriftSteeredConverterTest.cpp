// The drift steering of a live source's sound: its stretch is exact, it takes up a
// device's drift against the clock that reads its buffer without running the buffer dry
// or filling it, and a jump mended by its owner leaves what it learnt.

#include "audio/AudioConverter.h"
#include "audio/AudioOutputSource.h"
#include "audio/DriftSteeredConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace kalmo;

namespace {

constexpr double rate = 48000;

AudioBufferPtr tone(int frames, std::int64_t offset, double hz = 1000, int channels = 2) {
    auto b = AudioBuffer::make(rate, channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            b->channel(c)[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * hz * double(offset + i) / rate));
    return b;
}

TEST(AudioConverterStretch, AStretchableConverterGivesTheStretchedCountAndAPlainOneIsUntouched) {
    struct Case {
        double stretch;
        std::int64_t expected;  // output frames for 10 s of input, give or take the filter
    };
    const Case cases[] = {{0.0, 480000}, {0.001, 480480}, {-0.001, 479520}, {0.005, 482400}, {-0.005, 477600},
                          {0.5, 484800}};  // beyond the bound: clamped to 1 %
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stretch);
        AudioConverter converter(rate, 2, true);
        converter.setStretch(c.stretch);
        std::int64_t out = 0;
        for (int k = 0; k < 1000; ++k) {
            auto block = converter.convert(tone(480, k * 480));
            ASSERT_TRUE(block);
            out += block->frameCount();
        }
        EXPECT_NEAR(static_cast<double>(out + converter.heldBackFrames()), static_cast<double>(c.expected), 2.0);
    }
    // A plain converter hands a block in its own format back as it is.
    AudioConverter plain(rate, 2);
    plain.setStretch(0.001);
    const auto block = tone(480, 0);
    EXPECT_EQ(plain.convert(block), block);
}

// A device at `ppm` pushes uneven blocks (5 to 40 ms of its samples) into a buffer that a
// reader empties at the clock's pace every 10 ms; the converter is told the level after
// every push. Over five minutes the buffer never runs dry nor grows, and the stretch
// ends at the drift, the other way. What a tone looks like after the stretch stays a
// tone: no sample lost.
TEST(DriftSteeredConverter, TakesUpADevicesDriftAndKeepsTheBufferLevel) {
    for (const double ppm : {-1000.0, -300.0, -35.0, 35.0, 300.0, 1000.0}) {
        SCOPED_TRACE(testing::Message() << ppm << " ppm");
        DriftSteeredConverter steered(rate, 2);
        std::mt19937 random(3);
        std::uniform_real_distribution<double> blockSeconds(0.005, 0.040);
        const double speed = 1.0 + ppm * 1e-6;
        double level = 0;  // frames in the buffer
        double lowest = 1e9, highest = -1e9;
        const double aim = 0.1 * rate;
        std::int64_t made = 0;
        double nextAt = 0;  // when the device's next block is complete (clock seconds)
        int nextFrames = 0;
        const auto plan = [&] {
            nextFrames = static_cast<int>(std::lround(blockSeconds(random) * rate));
            nextAt = static_cast<double>(made + nextFrames) / (rate * speed);
        };
        plan();
        double read = 0;
        bool filled = false;
        for (int step = 1; step <= 300 * 100; ++step) {
            const double now = step * 0.01;
            while (nextAt <= now) {
                auto out = steered.convert(tone(nextFrames, made));
                ASSERT_TRUE(out);
                level += out->frameCount();
                made += nextFrames;
                plan();
                if (filled) steered.observe(nextAt, (level - aim) / rate);
            }
            if (!filled) {
                if (level < aim) continue;
                filled = true;
                read = now * rate;
            }
            const double until = now * rate;
            level -= std::floor(until) - std::floor(read);
            read = until;
            if (now > 60) {
                lowest = std::min(lowest, level);
                highest = std::max(highest, level);
            }
        }
        EXPECT_GT(lowest, 0.0) << "the buffer ran dry";
        // Within 40 ms of the aim after the first minute, over uneven blocks of up to 40 ms.
        EXPECT_GT(lowest, aim - 0.040 * rate - 0.040 * rate);
        EXPECT_LT(highest, aim + 0.040 * rate);
        EXPECT_NEAR(steered.learntDrift() * 1e6, -ppm, 60.0);
        EXPECT_LE(std::abs(steered.correction()), DriftSteeredConverter::maxCorrection);
    }
}

TEST(DriftSteeredConverter, ARestartKeepsTheDriftItLearnt) {
    DriftSteeredConverter steered(rate, 2);
    // A level that keeps falling by 1 ms a second: the device runs 1000 ppm slow.
    double error = 0;
    for (int k = 0; k < 6000; ++k) {
        const double now = k * 0.05;
        steered.observe(now, error);
        error += (-0.001 + steered.correction()) * 0.05;
    }
    EXPECT_NEAR(steered.correction(), 0.001, 0.0001);
    steered.restart();
    EXPECT_NEAR(steered.correction(), 0.001, 0.0001);
    EXPECT_EQ(steered.smoothedError(), 0.0);
}

// A live source on a device's output is held to the output's clock: pushed 1000 ppm
// fast for ten minutes of the output's time, its queue stays near where it began and
// never drops sound; one of its own timing is not stretched.
TEST(AudioOutputSourceTiming, ALiveSourcesQueueKeepsItsLevelAgainstTheOutputsClock) {
    for (const auto timing : {AudioOutputSource::Timing::live, AudioOutputSource::Timing::own}) {
        AudioOutputSource source(QStringLiteral("out"), AudioOutputSource::maxQueuedFrames, timing);
        std::vector<double> left(480), right(480);
        double pushed = 0;
        std::int64_t made = 0;
        int lowest = 1 << 30, highest = 0;
        double stretchSum = 0;
        double previous = 0, largestStep = 0;
        for (int k = 0; k < 60000; ++k) {  // 10 ms of the output a step
            pushed += 480 * 1.001;
            while (pushed >= 960) {
                source.push(tone(960, made));
                made += 960;
                pushed -= 960;
            }
            std::fill(left.begin(), left.end(), 0.0);
            source.mixInto(left.data(), right.data(), 480);
            // A tone, unbroken: no step larger than the tone's own (the steering takes the
            // stream over after a second without a click, and no gap follows).
            for (std::size_t i = 0; i < left.size(); ++i) {
                if (k > 0 || i > 0) largestStep = std::max(largestStep, std::abs(left[i] - previous));
                previous = left[i];
            }
            if (k > 6000) {
                lowest = std::min(lowest, source.queuedFrames());
                highest = std::max(highest, source.queuedFrames());
                stretchSum += source.correction();
            }
        }
        // Past the first gathering (before it the source is silent, then it starts).
        EXPECT_LT(largestStep, 0.5 * 2 * M_PI * 1000 / rate + 0.002);
        if (timing == AudioOutputSource::Timing::live) {
            EXPECT_GT(lowest, 0);
            EXPECT_LT(highest, AudioOutputSource::startFrames + 2 * 960 + 960);
            // On average the drift, the other way (the blocks' cadence against the reads'
            // swings it a little either side).
            EXPECT_NEAR(stretchSum / 54000 * 1e6, -1000.0, 50.0);
        } else {
            // Ten minutes at 1000 ppm fast: the queue grows by 0.6 s.
            EXPECT_GT(highest, 0.5 * rate);
            EXPECT_EQ(source.correction(), 0.0);
        }
    }
}

} // namespace
