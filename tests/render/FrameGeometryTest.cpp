/*
 * Checks how a picture is trimmed, scaled and placed in a target, and how it is then drawn into
 * pooled memory. Geometry tests compare extents in fractional coordinates; pixel tests render the
 * same operations and compare colours, which also covers sampling and transparent bars. Pools are
 * looked up by size, so a test of buffer reuse must ask for the size its render uses.
 */
#include "RenderTestSupport.h"

#include "render/FrameGeometry.h"
#include "render/PixelBuffers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace kalmo;
using namespace kalmo::test;

namespace {
const Px red{255, 0, 0, 255}, blue{0, 0, 255, 255}, black{0, 0, 0, 255}, white{255, 255, 255, 255};
// Differs from black in alpha alone, which is how a comparison tells an empty bar from a black
// picture.
const Px clear{0, 0, 0, 0};

// The tolerance takes up the rounding of fractions such as 0.1. A failed check does not stop the
// test, so the rest of a table still runs.
void expectRect(const ImageRect& got, const ImageRect& want, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, 1e-9) << what;
    EXPECT_NEAR(got.y, want.y, 1e-9) << what;
    EXPECT_NEAR(got.width, want.width, 1e-9) << what;
    EXPECT_NEAR(got.height, want.height, 1e-9) << what;
}

Px grey(int v) { return Px{v, v, v, 255}; }
} // namespace

TEST(FrameGeometry, CropTrimsEachEdgeByItsFractionAndRefusesCropsThatLeaveNothing) {
    const Image frame = Image::fromFrame(solidFrame(100, 50, red));
    struct Case {
        const char* what;
        // Fractions in the order left, right, top, bottom. {0.1, 0.2, 0.3, 0.1} of 100 x 50 starts
        // at (10, 15) and keeps 100 - 10 - 20 = 70 by 50 - 15 - 5 = 30. Opposite fractions that
        // add up to 1 or more give the picture back whole.
        InputCrop crop;
        ImageRect expected;
    } cases[] = {
        {"no crop", {0, 0, 0, 0}, {0, 0, 100, 50}},
        {"each edge", {0.1, 0.2, 0.3, 0.1}, {10, 15, 70, 30}},  // top trims from y = 0 downwards
        {"left and right meet", {0.5, 0.5, 0, 0}, {0, 0, 100, 50}},
        {"left and right overlap", {0.7, 0.6, 0, 0}, {0, 0, 100, 50}},
        {"top and bottom overlap", {0, 0, 0.6, 0.5}, {0, 0, 100, 50}},
        {"a sliver is still a crop", {0.49, 0.5, 0, 0}, {49, 0, 1, 50}},
    };
    for (const auto& c : cases) expectRect(applyInputCrop(frame, c.crop).extent(), c.expected, c.what);

    // The cropped picture stays where it was.
    expectRect(applyInputCrop(frame.translated(10, 20), {0.5, 0, 0, 0}).extent(), {60, 20, 50, 50}, "moved");
    // A picture without area is left alone.
    EXPECT_TRUE(applyInputCrop(Image(), {0.1, 0.1, 0.1, 0.1}).isEmpty());
}

TEST(FrameGeometry, FitModesPlaceA2to1PictureInSquareAndFractionalTargets) {
    // Into 5.5 x 3, fitting takes the smaller of the scales 1.375 and 1.5: 2.75 high, with bars of
    // 0.125. Cropping takes the larger and cuts the resulting width of 6 to 5.5.
    const Image pic = Image::fromFrame(solidFrame(4, 2, red));
    struct Case {
        ThumbnailAspectMode mode;
        double W, H;
        ImageRect expected;
    } cases[] = {
        {ThumbnailAspectMode::original, 8, 8, {0, 2, 8, 4}},
        {ThumbnailAspectMode::sixteenByNine, 8, 8, {0, 2, 8, 4}},
        {ThumbnailAspectMode::crop, 8, 8, {0, 0, 8, 8}},
        {ThumbnailAspectMode::fill, 8, 8, {0, 0, 8, 8}},
        {ThumbnailAspectMode::stretch, 8, 8, {0, 0, 8, 8}},
        {ThumbnailAspectMode::original, 5.5, 3, {0, 0.125, 5.5, 2.75}},
        {ThumbnailAspectMode::crop, 5.5, 3, {0, 0, 5.5, 3}},
        {ThumbnailAspectMode::stretch, 5.5, 3, {0, 0, 5.5, 3}},
        // A target without area leaves the picture unscaled and uncut.
        {ThumbnailAspectMode::original, 0, 8, {0, 0, 4, 2}},
        {ThumbnailAspectMode::crop, 8, -1, {0, 0, 4, 2}},
        {ThumbnailAspectMode::stretch, 0, 0, {0, 0, 4, 2}},
    };
    for (const auto& c : cases)
        expectRect(fit(pic, c.mode, c.W, c.H).extent(), c.expected,
                   toRaw(c.mode).toStdString() + " " + std::to_string(c.W) + "x" + std::to_string(c.H));
    expectRect(aspectFit(pic, 8, 8).extent(), {0, 2, 8, 4}, "aspectFit");
    expectRect(aspectFill(pic, 8, 8).extent(), {0, 0, 8, 8}, "aspectFill");
    // scaleAndCenter takes any factors, also for a picture away from the origin.
    expectRect(scaleAndCenter(pic.translated(100, 100), 0.5, 1, 8, 8).extent(), {3, 3, 2, 2}, "scaleAndCenter");
}

TEST(FrameGeometry, FittedPixelsAreSampledAndBarsStayTransparent) {
    // Enlarged twofold, output pixel 1 samples at 1.5 / 2 - 0.5 = 0.25 between the two source
    // centres, a quarter white or 64. The outer pixels keep the edge colour instead of fading into
    // the transparent surroundings.
    const Image ramp = Image::fromFrame(makeFrame({{black, white}}));
    FramePtr fitted = renderDirty(aspectFit(ramp, 4, 4), 4, 4);
    const std::vector<Px> row{black, grey(64), grey(191), white};
    EXPECT_EQ(pixelsOf(*fitted), (std::vector<std::vector<Px>>{{clear, clear, clear, clear}, row, row,
                                                               {clear, clear, clear, clear}}));
    // Filling scales by 4 and cuts 2 columns from each side, so pixel 0 samples at 2.5 / 4 - 0.5 =
    // 0.125, which gives 32.
    FramePtr filled = renderDirty(aspectFill(ramp, 4, 4), 4, 4);
    const std::vector<Px> cut{grey(32), grey(96), grey(159), grey(223)};  // the middle half of the ramp
    EXPECT_EQ(pixelsOf(*filled), (std::vector<std::vector<Px>>{cut, cut, cut, cut}));
}

TEST(FrameGeometry, InputImageCropsThenFitsTheNewestFrame) {
    auto camera = std::make_shared<FakeFrameInput>();
    AnyInputSource input(camera);
    const double W = 4, H = 4;
    EXPECT_FALSE(inputImage(nullptr, {}, std::nullopt, W, H)) << "no input";
    EXPECT_FALSE(inputImage(&input, {}, std::nullopt, W, H)) << "no frame yet";
    AnyInputSource mic(std::make_shared<FakeAudioInput>());
    EXPECT_FALSE(inputImage(&mic, {}, std::nullopt, W, H)) << "audio-only input";
    EXPECT_EQ(currentFrame(mic), nullptr);

    FramePtr frame = makeFrame({{red, blue}, {red, blue}});
    camera->deliver(frame);
    EXPECT_EQ(currentFrame(input), frame) << "the same frame, not a copy";

    // Without a mode the picture is filled: nothing transparent.
    auto filled = inputImage(&input, {}, std::nullopt, W, H);
    ASSERT_TRUE(filled);
    FramePtr out = renderDirty(*filled, 4, 4);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(pixelAt(*out, x, 0).a, 255) << x;
    // Fitting leaves bars; the crop applies before the fit.
    FramePtr fitted = renderDirty(*inputImage(&input, {}, ThumbnailAspectMode::original, 4, 8), 4, 8);
    EXPECT_EQ(pixelAt(*fitted, 0, 0), clear);
    EXPECT_EQ(pixelAt(*fitted, 0, 3), red);
    // Cutting first leaves only red to stretch. Stretched first, the picture would already hold
    // red-blue blends inside the half that is kept.
    FramePtr cropped = renderDirty(*inputImage(&input, {0, 0.5, 0, 0}, ThumbnailAspectMode::stretch, 4, 4), 4, 4);
    EXPECT_EQ(pixelsOf(*cropped), std::vector<std::vector<Px>>(4, std::vector<Px>(4, red)));
}

TEST(PixelBuffers, RendersIntoPooledFramesOfTheTruncatedSize) {
    const Image pic = Image::fromFrame(makeFrame({{red, blue, red, blue}, {blue, red, blue, red}}));
    FramePtr out = renderToPixelBuffer(pic, 3.7, 2.2);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->width(), 3);
    EXPECT_EQ(out->height(), 2);
    EXPECT_EQ(pixelAt(*out, 2, 1), blue) << "pixels land one to one, not rescaled to the truncated size";

    // 0.5 is positive but truncates to 0 pixels, so it is refused like the sizes that are no
    // usable number.
    for (auto [w, h] : {std::pair{0.0, 2.0}, {2.0, -1.0}, {0.5, 2.0}, {NAN, 2.0}, {2.0, INFINITY}})
        EXPECT_EQ(renderToPixelBuffer(pic, w, h), nullptr) << w << "x" << h;
    EXPECT_EQ(pixelBufferPool(0, 5), nullptr);
    EXPECT_EQ(pixelBufferPool(13, 7), pixelBufferPool(13, 7));
    EXPECT_NE(pixelBufferPool(13, 7), pixelBufferPool(7, 13));
}

TEST(PixelBuffers, AFittedPictureLeavesTransparentBarsInARecycledBuffer) {
    auto pool = pixelBufferPool(6, 4);
    const uint8_t* memory = nullptr;
    {
        // Must be released at the end of this block: while it is held, the pool cannot hand its
        // memory to the render below. The address is kept for comparison, not for reading.
        FramePtr stale = pool->acquire();
        dirty(*stale);
        memory = stale->data();
    }
    FramePtr out = renderToPixelBuffer(aspectFit(Image::fromFrame(solidFrame(2, 2, red)), 6, 4), 6, 4);
    ASSERT_EQ(out->data(), memory) << "the dirty buffer came back";
    EXPECT_EQ(pixelsOf(*out)[1], (std::vector<Px>{clear, red, red, red, red, clear}));
}

TEST(PixelBuffers, ThreadsAskingForANewSizeAtOnceShareOnePool) {
    // Not resized while the threads run, so each writes its own element without a lock; the joins
    // make those writes visible to the comparison.
    std::vector<std::shared_ptr<FramePool>> got(8);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop moves on while threads start. No other test
    // in this file asks for this size, so the threads compete to create the pool, not merely to
    // find it.
    for (size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = pixelBufferPool(1234, 567); });
    for (auto& t : threads) t.join();
    for (const auto& p : got) EXPECT_EQ(p, got[0]);
}
