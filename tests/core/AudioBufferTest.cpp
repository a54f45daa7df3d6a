/*
 * Checks that an audio block holds its channels one after another, zeroed and numbered, that bad
 * formats give an empty result instead of a block, and that a slice carries the right frames of
 * both channels.
 */
#include "core/AudioBuffer.h"

#include <gtest/gtest.h>
#include <utility>

using namespace kalmo;

TEST(AudioBuffer, PlanarChannelsAreSeparateAndZeroed) {
    auto b = AudioBuffer::make(48000, 2, 480);
    ASSERT_TRUE(b);
    // Channel 1 starts right after channel 0's 480 samples, with no padding between.
    EXPECT_EQ(b->channel(1) - b->channel(0), 480);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 480; ++i) ASSERT_EQ(b->channel(c)[i], 0.0f);
    b->channel(1)[479] = 0.5f;
    AudioBufferPtr shared = b;
    EXPECT_EQ(shared->channel(1)[479], 0.5f);
    EXPECT_DOUBLE_EQ(shared->duration(), 0.01);
}

TEST(AudioBuffer, SequenceNumbersIncreaseUnlessGiven) {
    auto a = AudioBuffer::make(48000, 1, 1);
    auto b = AudioBuffer::make(48000, 1, 1);
    EXPECT_LT(a->sequence(), b->sequence());
    EXPECT_EQ(AudioBuffer::make(48000, 1, 1, 77)->sequence(), 77u);
}

TEST(AudioBuffer, OutOfRangeFormatsAreRefused) {
    EXPECT_FALSE(AudioBuffer::make(48000, 0, 10));
    EXPECT_FALSE(AudioBuffer::make(48000, AudioBuffer::maxChannels + 1, 10));
    EXPECT_FALSE(AudioBuffer::make(48000, 2, -1));
    EXPECT_FALSE(AudioBuffer::make(48000, 2, AudioBuffer::maxFrames + 1));
    EXPECT_FALSE(AudioBuffer::make(0, 2, 10));
    // NaN compares false with everything, so a plain "rate <= 0" test would let it through.
    EXPECT_FALSE(AudioBuffer::make(std::numeric_limits<double>::quiet_NaN(), 2, 10));
    EXPECT_TRUE(AudioBuffer::make(44100, 2, 0)) << "an empty block is valid";
}

TEST(AudioBuffer, ASliceCopiesItsFramesOfEveryChannelAndRefusesARangeOutside) {
    auto b = AudioBuffer::make(48000, 2, 10);
    // Each sample encodes its channel and frame: 107 is channel 1, frame 7, so a wrong offset or
    // swapped channel shows.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 10; ++i) b->channel(c)[i] = static_cast<float>(100 * c + i);
    auto s = b->slice(7, 3);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->sampleRate(), 48000);
    EXPECT_EQ(s->channelCount(), 2);
    ASSERT_EQ(s->frameCount(), 3);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 3; ++i) EXPECT_EQ(s->channel(c)[i], static_cast<float>(100 * c + 7 + i));
    EXPECT_EQ(b->slice(10, 0)->frameCount(), 0);
    // 8+3 runs to 11, past the 10 frames; 11+0 is refused though empty, while 10+0 above is
    // accepted.
    for (auto [from, count] : {std::pair{8, 3}, std::pair{-1, 2}, std::pair{0, 11}, std::pair{11, 0}, std::pair{2, -1}})
        EXPECT_FALSE(b->slice(from, count)) << from << "+" << count;
}
