// Pictures turned into the YUV planes the encoders take.
#include "render/EncoderInputConverter.h"

#include <gtest/gtest.h>
#include <vector>

namespace kalmo {
namespace {

// colourAt returns bytes in memory order, blue first, so {0, 0, 255, 255} is opaque red. Rows are
// addressed through the stride, which may exceed 4 * w.
FramePtr paint(int w, int h, auto colourAt) {
    FramePtr f = Frame::create(PixelFormat::BGRA, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::array<std::uint8_t, 4> bgra = colourAt(x, y);
            std::copy(bgra.begin(), bgra.end(), f->data() + y * f->stride() + 4 * x);
        }
    return f;
}

// Planes of one converted picture, with their strides in bytes.
struct Planes {
    std::vector<std::vector<std::uint8_t>> bytes;
    // These point into this object's own bytes. A copied Planes would still point at the first
    // one's buffers, so use each where it was built.
    std::uint8_t* data[4] = {};
    int strides[4] = {};
    Planes(int w, int h, EncoderPictureLayout layout) {
        const bool wide = layout != EncoderPictureLayout::yuv420p;
        // The 10-bit layouts store a sample in two bytes, the 8-bit one in a single byte.
        const int unit = wide ? 2 : 1;
        // Halving rounds down, so sizes must be even in the layouts with reduced chroma. At 8x4,
        // 4:2:2 has 4x4 chroma samples, 4:2:0 has 4x2 and 4:4:4 has 8x4.
        const int cw = layout == EncoderPictureLayout::yuva444p10 ? w : w / 2;
        const int ch = layout == EncoderPictureLayout::yuv420p ? h / 2 : h;
        const int planes = layout == EncoderPictureLayout::yuva444p10 ? 4 : 3;
        for (int p = 0; p < planes; ++p) {
            // Planes 0 and 3 are luma and alpha, which stay at full size in each layout that has
            // them.
            const int pw = (p == 0 || p == 3) ? w : cw;
            const int ph = (p == 0 || p == 3) ? h : ch;
            strides[p] = pw * unit + 16;  // padded rows, as an encoder's frames have
            // The 0xee filler makes stray writes visible: when whole planes are compared, a
            // changed padding byte counts too.
            bytes.emplace_back(static_cast<std::size_t>(strides[p] * ph), 0xee);
        }
        for (std::size_t p = 0; p < bytes.size(); ++p) data[p] = bytes[p].data();
    }
    int at(int plane, int x, int y, bool wide) const {
        const std::uint8_t* row = bytes[static_cast<std::size_t>(plane)].data() + y * strides[plane];
        // Wide samples are stored low byte first.
        return wide ? row[2 * x] | (row[2 * x + 1] << 8) : row[x];
    }
};

// Studio range puts 8-bit luma between 16 and 235 and centres chroma on 128. The 10-bit levels are
// four times as high: 64, 940 and 512. One step of difference is allowed for rounding.
TEST(EncoderInputConverter, ColoursBecomeStudioRangeBT709InEveryLayout) {
    struct Case {
        const char* name;
        std::array<std::uint8_t, 4> bgra;
        int y10, u10, v10;  // 10-bit
        int y8, u8, v8;     // 8-bit
    };
    const std::vector<Case> cases{
        {"white", {255, 255, 255, 255}, 940, 512, 512, 235, 128, 128},
        {"black", {0, 0, 0, 255}, 64, 512, 512, 16, 128, 128},
        {"red", {0, 0, 255, 255}, 250, 409, 960, 63, 102, 240},
        {"green", {0, 255, 0, 255}, 691, 167, 105, 173, 42, 26},
        {"blue", {255, 0, 0, 255}, 127, 960, 471, 32, 240, 118},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FramePtr frame = paint(8, 4, [&](int, int) { return c.bgra; });
        for (auto layout : {EncoderPictureLayout::yuv422p10, EncoderPictureLayout::yuva444p10,
                            EncoderPictureLayout::yuv420p}) {
            const bool wide = layout != EncoderPictureLayout::yuv420p;
            Planes out(8, 4, layout);
            EncoderInputConverter converter;
            ASSERT_TRUE(converter.convert(*frame, layout, 8, 4, out.data, out.strides));
            EXPECT_NEAR(out.at(0, 3, 2, wide), wide ? c.y10 : c.y8, 1);
            // Chroma position (1, 1) exists even in the smallest chroma plane here, the 4x2 one of
            // 4:2:0, so one set of positions suits the three layouts.
            EXPECT_NEAR(out.at(1, 1, 1, wide), wide ? c.u10 : c.u8, 1);
            EXPECT_NEAR(out.at(2, 1, 1, wide), wide ? c.v10 : c.v8, 1);
            if (layout == EncoderPictureLayout::yuva444p10) {
                // Opaque must reach the very top of the 10-bit range, so no tolerance is given.
                EXPECT_EQ(out.at(3, 5, 3, true), 1023);
            }
        }
    }
}

TEST(EncoderInputConverter, ChromaAveragesThePixelsItCoversAndAlphaIsKept) {
    // Columns alternate red and blue; in 4:2:0 rows alternate too (white and black).
    const FramePtr columns = paint(4, 2, [](int x, int) {
        // Even columns are red and odd ones blue, so each horizontal pair sharing a chroma sample
        // holds one of each.
        return x % 2 ? std::array<std::uint8_t, 4>{255, 0, 0, 128} : std::array<std::uint8_t, 4>{0, 0, 255, 128};
    });
    Planes p422(4, 2, EncoderPictureLayout::yuv422p10);
    EncoderInputConverter converter;
    ASSERT_TRUE(converter.convert(*columns, EncoderPictureLayout::yuv422p10, 4, 2, p422.data, p422.strides));
    // Half red and half blue: (409 + 960) / 2 and (960 + 471) / 2.
    EXPECT_NEAR(p422.at(1, 0, 0, true), 685, 1);
    EXPECT_NEAR(p422.at(2, 1, 1, true), 716, 1);
    // This layout has no alpha, so the pixel's alpha of 128 does not alter its colour: red still
    // gives the luma of 250 that opaque red has.
    EXPECT_NEAR(p422.at(0, 0, 0, true), 250, 1) << "luma stays per pixel";
    EXPECT_NEAR(p422.at(0, 1, 0, true), 127, 1);
    Planes p444(4, 2, EncoderPictureLayout::yuva444p10);
    ASSERT_TRUE(converter.convert(*columns, EncoderPictureLayout::yuva444p10, 4, 2, p444.data, p444.strides));
    // 128 * 1023 / 255 is 513.5, which rounds up to 514.
    EXPECT_EQ(p444.at(3, 2, 1, true), 514) << "alpha 128 of 255 onto 1023";
    const FramePtr rows = paint(2, 2, [](int, int y) {
        return y ? std::array<std::uint8_t, 4>{0, 0, 0, 255} : std::array<std::uint8_t, 4>{255, 255, 255, 255};
    });
    Planes p420(2, 2, EncoderPictureLayout::yuv420p);
    ASSERT_TRUE(converter.convert(*rows, EncoderPictureLayout::yuv420p, 2, 2, p420.data, p420.strides));
    EXPECT_EQ(p420.at(0, 1, 0, false), 235);
    EXPECT_EQ(p420.at(0, 1, 1, false), 16);
    // White and black are both neutral, so averaging the two rows leaves chroma at exactly 128,
    // while luma keeps them apart.
    EXPECT_EQ(p420.at(1, 0, 0, false), 128);
}

TEST(EncoderInputConverter, MoviesWithAlphaGetStraightColourFromPremultipliedPictures) {
    // Half-covered red is stored premultiplied (128 of red at alpha 128); the movie keeps
    // the red itself, so a player that multiplies by alpha again does not darken it.
    const FramePtr frame = paint(4, 2, [](int x, int) {
        // The right half has zero alpha, where dividing colour by alpha is impossible and needs an
        // answer of its own.
        return x < 2 ? std::array<std::uint8_t, 4>{0, 0, 128, 128} : std::array<std::uint8_t, 4>{0, 0, 0, 0};
    });
    Planes out(4, 2, EncoderPictureLayout::yuva444p10);
    EncoderInputConverter converter;
    ASSERT_TRUE(converter.convert(*frame, EncoderPictureLayout::yuva444p10, 4, 2, out.data, out.strides));
    // Dividing by alpha gives 128 * 255 / 128 = 255, full red, so luma and V match the opaque red
    // of the first test.
    EXPECT_NEAR(out.at(0, 1, 1, true), 250, 1) << "the luma of full red";
    EXPECT_NEAR(out.at(2, 1, 1, true), 960, 1);
    EXPECT_EQ(out.at(3, 1, 1, true), 514);
    EXPECT_EQ(out.at(0, 3, 1, true), 64) << "a clear pixel stays black";
    EXPECT_EQ(out.at(3, 3, 1, true), 0);
}

// The target size must be even, and the frame may exceed it by at most one pixel each way: 65x37
// fits 64x36, but 66 is too wide and 63 too narrow. A 65x37 target is refused even for a frame of
// exactly that size.
TEST(EncoderInputConverter, TakesBGRAOfTheSizeOrOneMoreAndNothingElse) {
    struct Case {
        PixelFormat format;
        int frameW, frameH, w, h;
        bool accepted;
    };
    for (const Case& c : {Case{PixelFormat::BGRA, 64, 36, 64, 36, true}, Case{PixelFormat::BGRA, 65, 37, 64, 36, true},
                          Case{PixelFormat::BGRA, 66, 36, 64, 36, false}, Case{PixelFormat::BGRA, 63, 36, 64, 36, false},
                          Case{PixelFormat::BGRA, 65, 37, 65, 37, false}, Case{PixelFormat::NV12, 64, 36, 64, 36, false}}) {
        SCOPED_TRACE(testing::Message() << c.frameW << "x" << c.frameH << " to " << c.w << "x" << c.h);
        const FramePtr frame = Frame::create(c.format, c.frameW, c.frameH);
        // The static check and the conversion itself must give the same answer, so both are asked
        // about each case.
        EXPECT_EQ(EncoderInputConverter::accepts(*frame, c.w, c.h), c.accepted);
        // Sizes are rounded down to even ones because Planes halves them for 4:2:0 chroma. A
        // refused odd target still gets real buffers, in which a stray write would show.
        Planes out(std::max(2, c.w & ~1), std::max(2, c.h & ~1), EncoderPictureLayout::yuv420p);
        const auto before = out.bytes;
        EncoderInputConverter converter;
        EXPECT_EQ(converter.convert(*frame, EncoderPictureLayout::yuv420p, c.w, c.h, out.data, out.strides), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(out.bytes, before) << "nothing written";
        }
    }
}

TEST(EncoderInputConverter, BandsSharedOutOnThreadsGiveTheSamePlanes) {
    const FramePtr frame = paint(1920, 1080, [](int x, int y) {
        // The casts wrap at 256, but neighbouring rows still differ in green, so a band written
        // one row off would change the planes.
        return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                           static_cast<std::uint8_t>(x ^ y), 255};
    });
    for (auto layout : {EncoderPictureLayout::yuv422p10, EncoderPictureLayout::yuva444p10, EncoderPictureLayout::yuv420p}) {
        Planes one(1920, 1080, layout), four(1920, 1080, layout);
        // The argument is the only difference between the two converters, so a mismatch points at
        // how the work is split.
        EncoderInputConverter single(1), shared(4);
        ASSERT_TRUE(single.convert(*frame, layout, 1920, 1080, one.data, one.strides));
        ASSERT_TRUE(shared.convert(*frame, layout, 1920, 1080, four.data, four.strides));
        // Compared exactly, padding included, with no rounding tolerance: the split must not
        // influence even the last bit, including chroma averaged where two bands meet.
        EXPECT_EQ(one.bytes, four.bytes);
    }
}

} // namespace
} // namespace kalmo
