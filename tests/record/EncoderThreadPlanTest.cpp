// How the encoders running at once share the processors.
#include "record/EncoderThreadPlan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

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
        EXPECT_EQ(EncoderThreadPlan::plan(c.encoders, c.cores, c.width, c.height, RecordingFormat::proRes422, 30),
                  c.threads);
    }
}

// The encoder threads of one of 1 to 6 encoders at 1080p30, on 1 to 16 cores: ProRes
// and H.265 take their share; H.264 no more than 4, with which it keeps its rate at 30p.
TEST(EncoderThreadPlan, AnH264EncoderTakesNoMoreThreadsThanKeepItAtItsRate) {
    struct Row {
        int cores;
        std::array<int, 6> share;  // for 1 to 6 encoders
        std::array<int, 6> h264;
    };
    for (const Row& row : {
             Row{1, {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}},
             Row{2, {2, 1, 1, 1, 1, 1}, {2, 1, 1, 1, 1, 1}},
             Row{4, {4, 2, 2, 1, 1, 1}, {4, 2, 2, 1, 1, 1}},
             Row{8, {8, 4, 3, 2, 2, 2}, {4, 4, 3, 2, 2, 2}},
             Row{16, {16, 8, 6, 4, 4, 3}, {4, 4, 4, 4, 4, 3}},
         })
        for (int encoders = 1; encoders <= 6; ++encoders) {
            SCOPED_TRACE(testing::Message() << encoders << " encoders on " << row.cores << " cores");
            const auto n = static_cast<std::size_t>(encoders - 1);
            for (const RecordingFormat format : {RecordingFormat::proRes422, RecordingFormat::h265})
                EXPECT_EQ(EncoderThreadPlan::plan(encoders, row.cores, 1920, 1080, format, 30).encoder,
                          row.share[n]);
            EXPECT_EQ(EncoderThreadPlan::plan(encoders, row.cores, 1920, 1080, RecordingFormat::h264, 30).encoder,
                      row.h264[n]);
            // The conversion keeps to the whole share.
            EXPECT_EQ(EncoderThreadPlan::plan(encoders, row.cores, 7680, 2160, RecordingFormat::h264, 30).conversion,
                      std::min(2, row.share[n]));
        }
}

// The pictures of a rate buffer grow with the frame rate, and with them the threads an
// H.264 encoder alone on many cores keeps its rate with.
TEST(EncoderThreadPlan, AnH264EncodersThreadsFollowTheFrameRate) {
    struct Case {
        double framesPerSecond;
        int threads;
    };
    for (const Case& c : {
             Case{24000.0 / 1001, 3},
             Case{25, 3},
             Case{30000.0 / 1001, 4},
             Case{30, 4},
             Case{48, 6},
             Case{50, 6},
             Case{60000.0 / 1001, 8},
             Case{60, 8},
             Case{120, 16},
             Case{5, 1},  // never less than one
             Case{0, 1},  // no rate: one
         }) {
        SCOPED_TRACE(testing::Message() << c.framesPerSecond << " frames a second");
        EXPECT_EQ(EncoderThreadPlan::plan(1, 64, 1920, 1080, RecordingFormat::h264, c.framesPerSecond).encoder,
                  c.threads);
        EXPECT_EQ(EncoderThreadPlan::plan(1, 64, 3840, 2160, RecordingFormat::h264, c.framesPerSecond).encoder,
                  c.threads);
        // Two 4K pictures side by side need every thread of the share to keep real time.
        EXPECT_EQ(EncoderThreadPlan::plan(1, 64, 7680, 2160, RecordingFormat::h264, c.framesPerSecond).encoder, 64);
        EXPECT_EQ(EncoderThreadPlan::plan(1, 64, 1920, 1080, RecordingFormat::h265, c.framesPerSecond).encoder, 64);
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
