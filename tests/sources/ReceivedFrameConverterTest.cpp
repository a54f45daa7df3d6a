/*
 * Checks the step that turns a received video or audio record into the program's own frame or
 * buffer. A record is first tested for acceptable sizes, then its rows or channel planes are
 * copied by their stride; patterned input shows whether each byte landed in its place. Video goes
 * through a converter object that pools frames of one size, while audio is converted by a static
 * call. The final test feeds in records of both network layers through the receivers' view
 * functions.
 */
#include "sources/NDIReceiver.h"
#include "platform/NetworkLimits.h"
#include "sources/OMTReceiver.h"
#include "platform/ReceivedFrameConverter.h"
#include "platform/NetworkTestSupport.h"

#include <gtest/gtest.h>
#include <limits>

using namespace kalmo;
using namespace kalmo::test;

namespace {
constexpr std::uint32_t BGRA = fourCC("BGRA");
constexpr std::uint32_t BGRX = fourCC("BGRX");
} // namespace

// Source buffers hold exactly stride x height bytes and frames exactly their own
// storage, so a copy that strays past a row end shows under the address sanitizer and,
// for the destination, in the neighbouring rows.
TEST(ReceivedFrameConverter, CopiesEveryStrideLayoutRowByRowWithoutStraying) {
    struct Case {
        int width, height, stride;
        const char* what;
    };
    // The widths are chosen around a row alignment of 64 bytes: 33 pixels take 132 bytes and are
    // padded to 192, so a stride of 132 + 61 = 193 lies one byte past the padded row, and 16
    // pixels fill exactly 64.
    const Case cases[] = {
        {1920, 1080, 7680, "packed rows, the frame's own stride: one copy"},
        {33, 17, 33 * 4, "packed rows narrower than the frame's padded rows"},
        {33, 17, 33 * 4 + 3, "odd stride, not a multiple of 4"},
        {33, 17, 33 * 4 + 61, "stride just beyond the frame's padded row"},
        {7, 5, 4096, "stride far wider than the frame's rows"},
        {1, 1, 4, "one pixel"},
        {16, 3, 64, "rows that exactly fill the frame's alignment"},
    };
    // Shared by all cases, so each change of size also makes the converter replace its pool.
    ReceivedFrameConverter converter;
    int seed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new seed per case gives different pixels, so content left over from an earlier frame
        // would not match.
        ++seed;
        const auto bytes = patternPicture(c.width, c.height, c.stride, seed);
        const FramePtr frame =
            converter.makeFrame({bytes.data(), bytes.size(), c.width, c.height, c.stride, BGRA});
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->format(), PixelFormat::BGRA);
        EXPECT_EQ(frame->width(), c.width);
        EXPECT_EQ(frame->height(), c.height);
        EXPECT_TRUE(showsPattern(*frame, seed));
    }
}

TEST(ReceivedFrameConverter, BgrxBecomesOpaqueAndBgraKeepsItsAlpha) {
    const auto bytes = patternPicture(9, 4, 9 * 4 + 5, 3);
    ReceivedFrameConverter converter;
    // Both calls read the same bytes, so the pixel code alone decides whether the fourth byte is
    // kept or becomes 255.
    auto opaque = converter.makeFrame({bytes.data(), bytes.size(), 9, 4, 9 * 4 + 5, BGRX});
    ASSERT_TRUE(opaque);
    EXPECT_TRUE(showsPattern(*opaque, 3, /*opaque*/ true));
    auto kept = converter.makeFrame({bytes.data(), bytes.size(), 9, 4, 9 * 4 + 5, BGRA});
    ASSERT_TRUE(kept);
    EXPECT_TRUE(showsPattern(*kept, 3));
}

TEST(ReceivedFrameConverter, DropsEveryMalformedOrOversizedVideoFrame) {
    // 8 x 8 pixels at 32 bytes a row need 256 bytes, far less than these 65536, so the small cases
    // below are refused for the named reason and not for lack of data.
    const std::vector<std::uint8_t> bytes(64 * 1024, 0x11);
    const auto* p = bytes.data();
    const std::size_t n = bytes.size();
    const int big = NetworkLimits::maxVideoExtent + 1;
    struct Case {
        ReceivedVideo video;
        const char* what;
    };
    // In the last case a width of 0x40000000 times 4 bytes is 2 to the power of 32, which wraps to
    // 0 in 32-bit unsigned arithmetic; any stride would then seem long enough, so the check needs
    // wider numbers.
    const Case cases[] = {
        {{nullptr, n, 8, 8, 32, BGRA}, "no data"},
        {{p, n, 0, 8, 32, BGRA}, "zero width"},
        {{p, n, 8, 0, 32, BGRA}, "zero height"},
        {{p, n, -8, 8, 32, BGRA}, "negative width"},
        {{p, n, 8, -1, 32, BGRA}, "negative height"},
        {{p, n, 8, 8, 0, BGRA}, "zero stride"},
        {{p, n, 8, 8, -32, BGRA}, "negative stride"},
        {{p, n, 8, 8, 31, BGRA}, "stride shorter than a row of pixels"},
        {{p, n, big, 1, big * 4, BGRA}, "wider than the limit"},
        {{p, n, 1, big, 4, BGRA}, "taller than the limit"},
        {{p, n, 8, 8, NetworkLimits::maxLineStride + 4, BGRA}, "stride beyond the limit"},
        {{p, 8 * 32 - 1, 8, 8, 32, BGRA}, "last row one byte short of the data"},
        {{p, 0, 8, 8, 32, BGRA}, "no bytes delivered"},
        {{p, n, 8, 8, 32, fourCC("H264")}, "compressed data"},
        {{p, n, 8, 8, 32, fourCC("UYVY")}, "another pixel layout"},
        {{p, n, 0x40000000, 0x40000000, 0x7fffffff, BGRA}, "sizes whose product overflows"},
    };
    ReceivedFrameConverter converter;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The check and the conversion are tested separately, because makeFrame has to refuse such
        // a record even when the caller has not asked isAcceptable.
        EXPECT_FALSE(ReceivedFrameConverter::isAcceptable(c.video));
        EXPECT_FALSE(converter.makeFrame(c.video));
    }
    // The same sizes within bounds are accepted.
    EXPECT_TRUE(converter.makeFrame({p, 8 * 32, 8, 8, 32, BGRA}));
}

TEST(ReceivedFrameConverter, ReusesPooledFramesOfOneSizeAndStartsAFreshPoolOnAResize) {
    const auto small = patternPicture(4, 4, 16, 1);
    const auto wide = patternPicture(6, 2, 24, 2);
    ReceivedFrameConverter converter;
    // Kept for comparing addresses only; it must not be dereferenced once the frame is released.
    const Frame* first = nullptr;
    {
        auto f = converter.makeFrame({small.data(), small.size(), 4, 4, 16, BGRA});
        ASSERT_TRUE(f);
        first = f.get();
    }
    // Held to the end of the test, so the resize happens while a frame of the old size is still in
    // use.
    auto again = converter.makeFrame({small.data(), small.size(), 4, 4, 16, BGRA});
    EXPECT_EQ(again.get(), first) << "a released frame goes back to the pool";
    auto resized = converter.makeFrame({wide.data(), wide.size(), 6, 2, 24, BGRA});
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized->width(), 6);
    EXPECT_TRUE(showsPattern(*resized, 2));
    EXPECT_EQ(again->width(), 4) << "a frame still held keeps its size after the pool changed";
}

TEST(ReceivedFrameConverter, CopiesPlanarAudioWithItsChannelStride) {
    struct Case {
        int rate, channels, samples, strideBytes;
        const char* what;
    };
    const Case cases[] = {
        {48000, 2, 1602, 6408, "48 kHz stereo, planes back to back"},
        {44100, 1, 441, 441 * 4, "44.1 kHz mono"},
        {48000, 3, 100, 100 * 4 + 36, "planes with a gap between them"},
        {96000, 2, 10, 10 * 4 + 3, "a stride that is not a whole number of floats"},
        {48000, 64, 4, 16, "as many channels as allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The division rounds down: a stride of 43 bytes gives 10 floats, so plane 2 of the
        // pattern starts at byte 40, and the converter is expected to round in the same way.
        const int strideFloats = c.strideBytes / 4;
        const auto data = patternAudio(c.channels, c.samples, strideFloats);
        auto buffer = ReceivedFrameConverter::makeAudioBuffer(
            {data.data(), data.size() * sizeof(float), c.rate, c.channels, c.samples, c.strideBytes});
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->sampleRate(), c.rate);
        EXPECT_EQ(buffer->channelCount(), c.channels);
        // Counts samples per channel, not the total over all channels.
        EXPECT_EQ(buffer->frameCount(), c.samples);
        EXPECT_TRUE(carriesAudioPattern(*buffer));
    }
}

TEST(ReceivedFrameConverter, DropsEveryMalformedOrOversizedAudioFrame) {
    const std::vector<float> samples(1 << 16, 0.5f);
    const float* p = samples.data();
    const std::size_t n = samples.size() * sizeof(float);
    struct Case {
        ReceivedAudio audio;
        const char* what;
    };
    // The common shape is 2 planes of 100 floats, 400 bytes each. A stride of 396 would let them
    // share 4 bytes, and the second plane ends at byte 400 + 400 = 800, so 799 bytes are one too
    // few.
    const Case cases[] = {
        {{nullptr, n, 48000, 2, 100, 400}, "no data"},
        {{p, n, 48000, 0, 100, 400}, "no channels"},
        {{p, n, 48000, NetworkLimits::maxAudioChannels + 1, 4, 16}, "too many channels"},
        {{p, n, 48000, 2, 0, 400}, "no samples"},
        {{p, n, 48000, 1, NetworkLimits::maxAudioSamples + 1, (NetworkLimits::maxAudioSamples + 1) * 4},
         "too many samples"},
        {{p, n, 0, 2, 100, 400}, "no sample rate"},
        {{p, n, 999, 2, 100, 400}, "a rate below the lowest"},
        {{p, n, NetworkLimits::maxSampleRate + 1, 2, 100, 400}, "a rate above the highest"},
        {{p, n, 48000, 2, 100, 396}, "planes that overlap"},
        {{p, n, 48000, 2, 100, -400}, "a negative stride"},
        {{p, 799, 48000, 2, 100, 400}, "last plane one byte short of the data"},
        {{p, n, 48000, 2, -5, 400}, "negative samples"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(ReceivedFrameConverter::isAcceptable(c.audio));
        EXPECT_FALSE(ReceivedFrameConverter::makeAudioBuffer(c.audio));
    }
    // Exactly 800 bytes are enough, which fixes the other side of the limit tested above.
    EXPECT_TRUE(ReceivedFrameConverter::makeAudioBuffer({p, 800, 48000, 2, 100, 400}));
}

// The receivers' views of the layers' records keep every field that the checks need, so
// a record with inconsistent sizes is refused whichever layer it came from.
TEST(ReceivedFrameConverter, ViewsOfLayerRecordsWithInconsistentSizesAreRefused) {
    std::vector<float> samples(4096, 0.25f);
    const int bytes = static_cast<int>(samples.size() * sizeof(float));

    // The record itself is gone when the lambda returns; the view's data is the samples vector,
    // which must outlive it.
    auto omtAudio = [&](int channels, int count, int length) {
        omt::MediaFrame f;
        f.type = omt::FrameType::audio;
        f.codec = omt::codecFPA1;
        f.sampleRate = 48000;
        f.channels = channels;
        f.samplesPerChannel = count;
        f.data = samples.data();
        f.dataLength = length;
        return OMTReceiver::audioView(f);
    };
    // 2 channels * 2048 samples * 4 bytes = 16384, exactly the size of the vector. One more sample
    // per channel needs 16392.
    EXPECT_TRUE(ReceivedFrameConverter::makeAudioBuffer(omtAudio(2, 2048, bytes)));
    EXPECT_FALSE(ReceivedFrameConverter::makeAudioBuffer(omtAudio(2, 2049, bytes))) << "one sample past the data";
    // Converted to an unsigned size without a check, -1 would become a huge length and let the
    // record through.
    EXPECT_FALSE(ReceivedFrameConverter::makeAudioBuffer(omtAudio(2, 2048, -1))) << "a negative length";
    // The record has no stride field, so the plane size follows from the sample count, and this
    // count times 4 does not fit in an int.
    EXPECT_FALSE(ReceivedFrameConverter::makeAudioBuffer(omtAudio(1, std::numeric_limits<int>::max(), bytes)))
        << "a plane size beyond any stride";

    std::vector<std::uint8_t> pixels(16 * 16 * 4, 0x33);
    omt::MediaFrame video;
    video.type = omt::FrameType::video;
    video.codec = omt::codecBGRA;
    video.width = 16;
    video.height = 16;
    video.stride = 64;
    video.data = pixels.data();
    video.dataLength = static_cast<int>(pixels.size());
    ReceivedFrameConverter converter;
    EXPECT_TRUE(converter.makeFrame(OMTReceiver::videoView(video)));
    // 17 rows * 64 bytes = 1088, while the buffer holds 1024.
    video.height = 17;
    EXPECT_FALSE(converter.makeFrame(OMTReceiver::videoView(video))) << "a row past the data";

    ndi::VideoFrame ndiVideo;
    ndiVideo.xres = 16;
    ndiVideo.yres = 16;
    ndiVideo.fourCC = ndi::fourCCBGRA;
    ndiVideo.data = pixels.data();
    ndiVideo.lineStrideBytes = 64;
    ndiVideo.dataSizeBytes = pixels.size();
    EXPECT_TRUE(converter.makeFrame(NDIReceiver::view(ndiVideo)));
    // The last row would now end at 15 * 68 + 64 = 1084, past the 1024 bytes, although width and
    // height are unchanged.
    ndiVideo.lineStrideBytes = 68;
    EXPECT_FALSE(converter.makeFrame(NDIReceiver::view(ndiVideo))) << "a stride that runs past the data";

    ndi::AudioFrame ndiAudio;
    ndiAudio.sampleRate = 48000;
    ndiAudio.channelCount = 2;
    ndiAudio.samplesPerChannel = 1000;
    // A plane takes 4000 bytes, so the second ends at 8192 + 4000 = 12192, inside the 16384. With
    // the stride of 13000 used below it would end at 17000.
    ndiAudio.channelStrideBytes = 8192;
    ndiAudio.data = samples.data();
    ndiAudio.dataSizeBytes = samples.size() * sizeof(float);
    EXPECT_TRUE(ReceivedFrameConverter::makeAudioBuffer(NDIReceiver::view(ndiAudio)));
    ndiAudio.channelStrideBytes = 13000;
    EXPECT_FALSE(ReceivedFrameConverter::makeAudioBuffer(NDIReceiver::view(ndiAudio))) << "plane 2 past the data";
}
