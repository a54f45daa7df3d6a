// How the encoders running at once share the processors.
#include "record/EncoderThreadPlan.h"

#include <gtest/gtest.h>

namespace kalmo {
namespace {

TEST(EncoderThreadPlan, EncodersShareTheCoresAndConversionFollowsThePictureSize) {
    struct Case {
        int encoders, cores, width, height;
        EncoderThreadPlan::Threads threads;
    };
    for (const Case& c : {
             Case{1, 8, 1920, 1080, {8, 1}},   // one file alone takes every core
             Case{5, 8, 1920, 1080, {2, 1}},   // Program and four ISOs
             Case{6, 8, 1920, 1080, {2, 1}},   // ... and the stream
             Case{8, 8, 1920, 1080, {1, 1}},
             Case{12, 8, 1920, 1080, {1, 1}},  // never less than one
             Case{0, 8, 1920, 1080, {8, 1}},   // nobody counted: one encoder
             Case{2, 1, 1920, 1080, {1, 1}},
             Case{1, 8, 7680, 2160, {8, 2}},   // two 4K pictures side by side
             Case{5, 8, 7680, 2160, {2, 2}},
             Case{6, 8, 7680, 4320, {2, 2}},   // conversion never takes more than the share
         }) {
        SCOPED_TRACE(testing::Message() << c.encoders << " encoders on " << c.cores << " cores, " << c.width << "x"
                                        << c.height);
        EXPECT_EQ(EncoderThreadPlan::plan(c.encoders, c.cores, c.width, c.height), c.threads);
    }
}

TEST(EncoderThreadPlan, ReservationsCountWhileTheyAreHeld) {
    EXPECT_EQ(EncoderThreadPlan::reservedEncoders(), 1);
    auto recording = EncoderThreadPlan::reserve(5);
    EXPECT_EQ(EncoderThreadPlan::reservedEncoders(), 5);
    {
        auto stream = EncoderThreadPlan::reserve(1);
        EXPECT_EQ(EncoderThreadPlan::reservedEncoders(), 6);
        const auto copy = stream;
        stream.reset();
        EXPECT_EQ(EncoderThreadPlan::reservedEncoders(), 6) << "held by its copy";
    }
    EXPECT_EQ(EncoderThreadPlan::reservedEncoders(), 5);
    recording.reset();
    EXPECT_EQ(EncoderThreadPlan::reservedEncoders(), 1);
}

} // namespace
} // namespace kalmo
