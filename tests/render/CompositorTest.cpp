/*
 * Checks that composing Image recipes gives the expected BGRA pixels, and that tile size and
 * thread count do not change a byte of them. The tests build small frames from pixel tables, chain
 * steps such as crop, scale, over, dissolve and blur into an Image, then render it and compare
 * pixels or whole rows. Expected colours are premultiplied by alpha. YUV camera frames enter the
 * same recipes through a conversion whose result is shared, which the later tests cover. A worker
 * pool reaches the renderer as a plain pointer in RenderOptions, so it has to outlive the render
 * that uses it.
 */
#include "RenderTestSupport.h"

#include "core/FramePool.h"
#include "render/RenderWorkerPool.h"
#include "render/YuvConverter.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kalmo;
using namespace kalmo::test;

namespace {
// Channels are listed red, green, blue, alpha, with colour already multiplied by alpha:
// half-covered red is {128, 0, 0, 128}.
const Px red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255};
const Px clear{0, 0, 0, 0};

RenderOptions singleThread() {
    // Static because the options hold only a pointer to the pool; a plain local would be destroyed
    // before the caller could render with it.
    static RenderWorkerPool one(1);
    RenderOptions o;
    o.pool = &one;
    return o;
}
} // namespace

TEST(Compositor, UncoveredPixelsAreTransparentEvenInARecycledDirtyBuffer) {
    FramePool pool(PixelFormat::BGRA, 4, 3, 1);
    const uint8_t* memory = nullptr;
    {
        // The frame goes back to the pool, still dirty, when this scope closes. Only its address
        // is kept, for comparison and not for reading.
        FramePtr used = pool.acquire();
        dirty(*used);
        memory = used->data();
    }
    FramePtr target = pool.acquire();
    // Stops the test if other memory comes back, because a frame that happened to start zeroed
    // would pass the checks below without proving anything.
    ASSERT_EQ(target->data(), memory) << "the pool hands back the same, dirty memory";
    // The 2x1 picture lands on columns 1 and 2 of the middle row, so a 4x3 target has uncovered
    // pixels on all four sides of it.
    const Image picture = Image::fromFrame(makeFrame({{red, blue}})).translated(1, 1);
    ASSERT_TRUE(Compositor::render(picture, *target));
    EXPECT_EQ(pixelsOf(*target), (std::vector<std::vector<Px>>{
                                     {clear, clear, clear, clear},
                                     {clear, red, blue, clear},
                                     {clear, clear, clear, clear},
                                 }));
    // The empty picture clears everything too.
    dirty(*target);
    Compositor::render(Image(), *target);
    // The last pixel of the last row is the one a clear that stops early would leave dirty.
    EXPECT_EQ(pixelAt(*target, 3, 2), clear);
}

TEST(Compositor, RegionLimitsWhatIsWrittenAndOnlyBGRATargetsAreAccepted) {
    FramePtr target = Frame::create(PixelFormat::BGRA, 3, 2);
    dirty(*target, 9);
    // PixelBox holds edges, not a size: {1, 0, 2, 2} runs from column 1 up to but not including 2,
    // and over rows 0 and 1. Read as a width of 2 it would also reach column 2, which must keep
    // its 9s.
    Compositor::render(Image::constantColor({1, 1, 1, 1}), *target, PixelBox{1, 0, 2, 2});
    EXPECT_EQ(pixelAt(*target, 0, 0), (Px{9, 9, 9, 9}));
    EXPECT_EQ(pixelAt(*target, 1, 1), white);
    EXPECT_EQ(pixelAt(*target, 2, 1), (Px{9, 9, 9, 9}));
    // A region reaching past the frame is clipped.
    Compositor::render(Image(), *target, PixelBox{-5, -5, 50, 50});
    EXPECT_EQ(pixelAt(*target, 2, 1), clear);

    FramePtr yuv = Frame::create(PixelFormat::NV12, 4, 4);
    // The picture is empty, so the refusal can only be about the target's format.
    EXPECT_FALSE(Compositor::render(Image(), *yuv));
}

// Over is top + bottom * (1 - top alpha), applied to alpha as well, then scaled to 255 and
// rounded. For half over half, blue is 0.5 * 0.5 = 0.25, giving 64, and alpha is 0.5 + 0.25 =
// 0.75, giving 191.
TEST(Compositor, SourceOverAndDissolveOfPremultipliedColours) {
    struct Case {
        const char* what;
        // Components run from 0 to 1 and are premultiplied, so a colour component does not exceed
        // its alpha.
        PremultipliedColor top, bottom;
        Px expected;
    } overCases[] = {
        {"opaque top hides bottom", {1, 0, 0, 1}, {0, 0, 1, 1}, red},
        {"clear top shows bottom", {0, 0, 0, 0}, {0, 0, 1, 1}, blue},
        {"half-transparent red over blue", {0.5f, 0, 0, 0.5f}, {0, 0, 1, 1}, {128, 0, 128, 255}},
        {"half over half", {0.5f, 0, 0, 0.5f}, {0, 0, 0.5f, 0.5f}, {128, 0, 64, 191}},
        {"over nothing keeps its alpha", {0, 0.25f, 0, 0.25f}, {0, 0, 0, 0}, {0, 64, 0, 64}},
    };
    for (const auto& c : overCases) {
        const Image img = Image::constantColor(c.top).over(Image::constantColor(c.bottom));
        EXPECT_EQ(pixelAt(*renderDirty(img, 1, 1), 0, 0), c.expected) << c.what;
    }

    struct DissolveCase {
        // Values outside 0 to 1 act as the nearest end, so -1 gives red and 2 gives blue. At 0.25,
        // red keeps 0.75 * 255 = 191 and blue gets 64.
        double t;
        Px expected;
    } dissolveCases[] = {
        {0.0, red}, {0.25, {191, 0, 64, 255}}, {0.5, {128, 0, 128, 255}}, {1.0, blue}, {-1, red}, {2, blue},
    };
    const Image from = Image::fromFrame(solidFrame(2, 1, red));
    const Image to = Image::fromFrame(solidFrame(2, 1, blue));
    for (const auto& c : dissolveCases)
        EXPECT_EQ(pixelAt(*renderDirty(Image::dissolve(from, to, c.t), 2, 1), 1, 0), c.expected) << c.t;

    // Where only one side has a picture, the dissolve fades it against transparency.
    const Image narrow = Image::fromFrame(solidFrame(1, 1, blue));
    FramePtr out = renderDirty(Image::dissolve(from, narrow, 0.5), 2, 1);
    EXPECT_EQ(pixelAt(*out, 0, 0), (Px{128, 0, 128, 255}));
    // Column 1 lies outside the narrow picture, so red is mixed with {0, 0, 0, 0}. Its alpha
    // halves along with its colour, which keeps the result premultiplied.
    EXPECT_EQ(pixelAt(*out, 1, 0), (Px{128, 0, 0, 128}));
}

// A pixel is kept or dropped whole, never faded at the crop edge. The test is half-open: a centre
// on the left or top edge is in, one on the right or bottom edge is out.
TEST(Compositor, CropTakesThePixelsWhoseCentresLieInside) {
    const Image row = Image::fromFrame(makeFrame({{red, green, blue, white}}));
    struct Case {
        // Given as x, y, width and height, unlike PixelBox. {0.4, 0, 1.0, 1} spans 0.4 to 1.4,
        // which holds centre 0.5 but not 1.5.
        ImageRect crop;
        std::vector<Px> expected;
    } cases[] = {
        {{1, 0, 2, 1}, {clear, green, blue, clear}},
        {{0.6, 0, 2.0, 1}, {clear, green, blue, clear}},   // centres 1.5 and 2.5 inside
        {{0.6, 0, 1.8, 1}, {clear, green, clear, clear}},  // right edge 2.4 misses 2.5
        {{0.4, 0, 1.0, 1}, {red, clear, clear, clear}},    // only centre 0.5
        {{1.6, 0, 0.8, 1}, {clear, clear, clear, clear}},  // no centre inside
        {{-10, -10, 100, 100}, {red, green, blue, white}},
        {{2, 0.55, 2, 0.2}, {clear, clear, clear, clear}},  // vertically misses the centre
        {{2, 0.5, 2, 0.2}, {clear, clear, blue, white}},    // a centre on the top edge is inside
    };
    for (const auto& c : cases) {
        FramePtr out = renderDirty(row.cropped(c.crop), 4, 1);
        EXPECT_EQ(pixelsOf(*out)[0], c.expected) << c.crop.x << "," << c.crop.width;
    }
    // Crops of crops intersect.
    FramePtr out = renderDirty(row.cropped({1, 0, 3, 1}).cropped({0, 0, 3, 1}), 4, 1);
    // The spans 1 to 4 and 0 to 3 meet in 1 to 3, so columns 1 and 2 remain whichever crop comes
    // first.
    EXPECT_EQ(pixelsOf(*out)[0], (std::vector<Px>{clear, green, blue, clear}));
}

TEST(Compositor, BilinearSamplingOfScaledAndMovedFrames) {
    const Px black{0, 0, 0, 255};
    const Image ramp = Image::fromFrame(makeFrame({{black, white}}));
    auto grey = [](int v) { return Px{v, v, v, 255}; };
    struct Case {
        const char* what;
        // The fields are {a, b, c, d, tx, ty}, with x' = a * x + c * y + tx and y' = b * x + d * y
        // + ty. The mirror {-1, 0, 0, 1, 2, 0} is therefore x' = 2 - x, which keeps a two-pixel
        // row within 0 to 2.
        Affine map;
        int width;
        std::vector<Px> expected;
    } cases[] = {
        {"whole-pixel move", Affine::translation(1, 0), 4, {clear, black, white, clear}},
        {"half-pixel move blends neighbours; the extent ends at 2.5", Affine::translation(0.5, 0), 3,
         {black, grey(128), clear}},
        {"twice as wide", Affine::scale(2, 1), 4, {black, grey(64), grey(191), white}},
        {"mirrored", Affine{-1, 0, 0, 1, 2, 0}, 2, {white, black}},
    };
    for (const auto& c : cases) {
        FramePtr out = renderDirty(ramp.transformed(c.map), c.width, 1);
        EXPECT_EQ(pixelsOf(*out)[0], c.expected) << c.what;
    }
    // Halving averages pairs.
    const Image four = Image::fromFrame(makeFrame({{black, white, grey(100), grey(200)}}));
    // Output centre 0.5 maps to 1.0, midway between the first two source centres, and 1.5 maps to
    // 3.0, midway between the last two: 127.5 rounds to 128, and (100 + 200) / 2 is 150.
    EXPECT_EQ(pixelsOf(*renderDirty(four.scaled(0.5, 1), 2, 1))[0], (std::vector<Px>{grey(128), grey(150)}));
    // A map that cannot be inverted gives nothing.
    EXPECT_TRUE(ramp.scaled(0, 1).isEmpty());
}

TEST(Compositor, QuarterTurnGoesThroughTheGeneralSampler) {
    // Despite its name this is a row of two pixels; it only becomes a column once the map is
    // applied.
    const Image column = Image::fromFrame(makeFrame({{red, blue}}));
    // (x, y) -> (-y + 1, x): the row becomes a column.
    const Affine turn{0, 1, -1, 0, 1, 0};
    // Red's centre (0.5, 0.5) stays where it is and blue's (1.5, 0.5) goes to (0.5, 1.5), so
    // column 0 is filled and column 1 stays clear.
    FramePtr out = renderDirty(column.transformed(turn), 2, 2);
    EXPECT_EQ(pixelsOf(*out), (std::vector<std::vector<Px>>{{red, clear}, {blue, clear}}));
    // The same through a non-frame child (a dissolve) samples alike.
    const Image mixed = Image::dissolve(column, column.translated(0, 0.0), 0.5);
    // The dissolve mixes the row with itself moved by zero, which leaves its colours alone. Any
    // difference from the first render would come from sampling a child that is not a plain frame.
    FramePtr viaNode = renderDirty(mixed.transformed(turn), 2, 2);
    EXPECT_EQ(pixelsOf(*viaNode), pixelsOf(*out));
}

TEST(Compositor, CropsBeforeAMapKeepTheTapsInsideWhatTheyKept) {
    // A fit-like chain (crop, scale, move, crop again) samples the frame once; pixels
    // next to the crop edge repeat the crop's own edge instead of blending with what
    // the crop removed (red and white here).
    FramePtr f = makeFrame({{red, green, blue, white}, {white, blue, green, red}});
    // The first crop keeps source columns 1 to 3, scaling takes them to 2 to 6, and the move to 0
    // to 4, so the last crop removes nothing.
    const Image chain = Image::fromFrame(f).cropped({1, 0, 2, 2}).scaled(2, 2).translated(-2, 0).cropped({0, 0, 4, 4});
    EXPECT_EQ(chain.extent(), (ImageRect{0, 0, 4, 4}));
    FramePtr out = renderDirty(chain, 4, 4);
    const Px gb{0, 191, 64, 255}, bg{0, 64, 191, 255};  // 3/4 + 1/4 blends
    // Output centre 0.5 maps to source x 1.25, between red's centre at 0.5 and green's at 1.5. The
    // crop removed red, so green repeats. Centre 1.5 maps to 1.75, inside the kept part, and
    // blends 3/4 green with 1/4 blue.
    EXPECT_EQ(pixelsOf(*out)[0], (std::vector<Px>{green, gb, bg, blue}));
    // Row 3 maps to source y 1.75, past the last row's centre at 1.5, so the second source row is
    // used unblended, with its colours in the opposite order.
    EXPECT_EQ(pixelsOf(*out)[3], (std::vector<Px>{blue, bg, gb, green}));
    // Moving the result further keeps the same taps.
    FramePtr moved = renderDirty(chain.translated(1, 0), 5, 4);
    EXPECT_EQ(pixelAt(*moved, 1, 0), green);
    EXPECT_EQ(pixelAt(*moved, 4, 0), blue);
    EXPECT_EQ(pixelAt(*moved, 0, 0), clear);
    // Without the crop, the neighbours do blend in.
    FramePtr whole = renderDirty(Image::fromFrame(f).scaled(2, 2).translated(-2, 0), 4, 4);
    // The same source x of 1.25 now takes its quarter of red: 0.25 * 255 = 64 red and 191 green.
    EXPECT_EQ(pixelAt(*whole, 0, 0), (Px{64, 191, 0, 255}));
}

// A recipe that uses every step, rendered in many small tiles on four threads and as
// one tile on the calling thread: every byte must agree.
TEST(Compositor, TiledMultiThreadedRenderingMatchesSingleTileRendering) {
    // None of the multi-pixel tile sizes below divides 53 by 37, so tiles at the right and bottom
    // reach past the frame.
    const int W = 53, H = 37;
    std::vector<std::vector<Px>> a, b;
    for (int y = 0; y < 29; ++y) {
        a.emplace_back();
        b.emplace_back();
        for (int x = 0; x < 41; ++x) {
            // The remainders keep channels within 0 to 255 and vary from pixel to pixel, so a tile
            // sampled at a wrong offset is likely to show. Alpha 255 keeps the colours valid as
            // premultiplied values.
            a.back().push_back(Px{(x * 37 + y * 11) % 256, (x * 5 + y * 29) % 256, (x * y) % 256, 255});
            b.back().push_back(Px{(x * 3) % 256, 200, (y * 9) % 256, 255});
        }
    }
    const Image ia = Image::fromFrame(makeFrame(a));
    const Image ib = Image::fromFrame(makeFrame(b));
    ChromaKeyConfig key;
    key.tolerance = 0.2;
    const Image base = Image::dissolve(ia.scaled(1.3, 1.3), ib.translated(3, 2), 0.4).chromaKeyed(key);
    const Image box = ib.cropped({4, 4, 20, 15}).scaled(0.45, 0.6).translated(20.25, 7.5);
    // 0.8 and 0.6 make a pure rotation, as 0.64 + 0.36 = 1, so source pixels are read at slanted,
    // fractional positions.
    const Image turned = ia.transformed(Affine{0.8, 0.6, -0.6, 0.8, 30, -5}).cropped({0, 0, 50, 30});
    // Clamping repeats the edge pixels outwards without end, so the blur does not fade at the
    // border. The crop then gives the picture a finite extent again.
    const Image wrapped = ia.chromaKeyed(key).lightWrapped(ib.clampedToExtent().gaussianBlurred(2.5).cropped(ia.extent()), 0.6);
    // A constant colour has no edges of its own, so the crop supplies them. They fall on pixel
    // centres: 10.5 keeps column 10, while the right edge at 40.5 leaves out column 40.
    const Image overlay = Image::constantColor({0.1f, 0.2f, 0.05f, 0.3f}).cropped({10.5, 20.5, 30, 9});
    const Image recipe = overlay.over(box.over(turned.over(wrapped.translated(2, 6).over(base))));
    // Two frames covering a whole tile are mixed in one pass; the single tile, which
    // reaches past them, mixes them step by step.
    const Image plainMix = Image::dissolve(ia, ib, 0.37);

    RenderWorkerPool four(4);
    for (const Image& picture : {recipe, plainMix}) {
        // A 4096-pixel tile is larger than the 53x37 frame, so the reference has no tile borders
        // at all.
        FramePtr reference = renderDirty(picture, W, H, [] {
            RenderOptions o = singleThread();
            o.tileWidth = 4096;
            o.tileHeight = 4096;
            return o;
        }());
        for (auto [tw, th] : {std::pair{1, 1}, {7, 3}, {16, 5}, {64, 64}}) {
            RenderOptions o;
            o.pool = &four;
            o.tileWidth = tw;
            o.tileHeight = th;
            FramePtr tiled = renderDirty(picture, W, H, o);
            // Rows are compared one at a time over W * 4 = 212 bytes, because the bytes between
            // the end of a row and the stride are not picture.
            for (int y = 0; y < H; ++y)
                ASSERT_EQ(std::memcmp(tiled->data() + y * tiled->stride(), reference->data() + y * reference->stride(), W * 4), 0)
                    << "tiles " << tw << "x" << th << " row " << y;
        }
    }
}

TEST(Compositor, RendersFromSeveralThreadsAtOnceOnOnePool) {
    // Three workers serve four callers, so renders have to share the pool.
    RenderWorkerPool pool(3);
    const Image img = Image::fromFrame(solidFrame(64, 64, red)).scaled(0.7, 0.7);
    FramePtr expected = renderDirty(img, 64, 64, singleThread());
    std::vector<std::thread> callers;
    // Callers only count differences, and the main thread checks the total after joining them. The
    // counter is atomic because the callers may add to it at once.
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            RenderOptions o;
            o.pool = &pool;
            o.tileWidth = 8;
            o.tileHeight = 8;
            for (int i = 0; i < 20; ++i) {
                FramePtr out = renderDirty(img, 64, 64, o);
                for (int y = 0; y < 64; ++y)
                    if (std::memcmp(out->data() + y * out->stride(), expected->data() + y * expected->stride(), 256) != 0)
                        ++mismatches;
            }
        });
    // The threads hold references to the pool, the picture and the reference frame, so they must
    // end before those locals are destroyed.
    for (auto& c : callers) c.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(Compositor, BlurKeepsFlatAreasAndSpreadsEdges) {
    // A clamped flat colour stays flat under blur, right to the crop edge.
    const Image flat = Image::fromFrame(solidFrame(6, 6, {40, 80, 120, 255}));
    // The order matters: clamp first, so that the blur finds the same colour beyond the border,
    // then crop the endless result back to 6x6.
    FramePtr out = renderDirty(flat.clampedToExtent().gaussianBlurred(3).cropped(flat.extent()), 6, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) ASSERT_EQ(pixelAt(*out, x, y), (Px{40, 80, 120, 255})) << x << "," << y;
    // An unclamped picture fades out at its edges and spreads past them, symmetrically.
    FramePtr spread = renderDirty(Image::fromFrame(solidFrame(1, 1, white)).translated(3, 3).gaussianBlurred(1), 7, 7);
    const Px centre = pixelAt(*spread, 3, 3);
    // Part of the single pixel's weight has moved to its neighbours, so its own alpha drops below
    // 255.
    EXPECT_LT(centre.a, 255);
    EXPECT_GT(pixelAt(*spread, 2, 3).a, 0);
    EXPECT_EQ(pixelAt(*spread, 2, 3), pixelAt(*spread, 4, 3));
    EXPECT_EQ(pixelAt(*spread, 3, 2), pixelAt(*spread, 3, 4));
    EXPECT_EQ(pixelAt(*spread, 0, 0).a, 0);  // beyond three sigma
}

namespace {
// Fills a YUV frame with one colour.
FramePtr yuvFrame(PixelFormat format, int w, int h, int Y, int U, int V) {
    FramePtr f = Frame::create(format, w, h);
    switch (format) {
    case PixelFormat::NV12:
        for (int y = 0; y < h; ++y) std::memset(f->data(0) + y * f->stride(0), Y, static_cast<size_t>(w));
        // Chroma has half as many columns and lines, rounded up: a 7x5 frame has 4 by 3 chroma
        // samples, and the last of each covers a single luma column or line.
        for (int y = 0; y < f->planeHeight(1); ++y)
            for (int x = 0; x < (w + 1) / 2; ++x) {
                // NV12 keeps both chroma values in one plane as U, V byte pairs, hence the step of
                // two bytes per sample.
                f->data(1)[y * f->stride(1) + 2 * x] = static_cast<uint8_t>(U);
                f->data(1)[y * f->stride(1) + 2 * x + 1] = static_cast<uint8_t>(V);
            }
        break;
    case PixelFormat::YUV420P:
        for (int y = 0; y < h; ++y) std::memset(f->data(0) + y * f->stride(0), Y, static_cast<size_t>(w));
        for (int y = 0; y < f->planeHeight(1); ++y) {
            std::memset(f->data(1) + y * f->stride(1), U, static_cast<size_t>((w + 1) / 2));
            std::memset(f->data(2) + y * f->stride(2), V, static_cast<size_t>((w + 1) / 2));
        }
        break;
    case PixelFormat::YUYV422:
    case PixelFormat::UYVY422: {
        const bool yFirst = format == PixelFormat::YUYV422;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < (w + 1) / 2; ++x) {
                // Four bytes describe two pixels that share one U and one V. A row of 7 pixels
                // takes 4 groups, 16 bytes, so the stride must leave room for the unused last
                // luma.
                uint8_t* p = f->data() + y * f->stride() + 4 * x;
                const uint8_t q[4] = {uint8_t(Y), uint8_t(U), uint8_t(Y), uint8_t(V)};
                const uint8_t s[4] = {uint8_t(U), uint8_t(Y), uint8_t(V), uint8_t(Y)};
                std::memcpy(p, yFirst ? q : s, 4);
            }
        break;
    }
    // There is no YUV value to store in this format, so the frame is returned unfilled.
    case PixelFormat::BGRA:
        break;
    }
    return f;
}

void expectNear(const Px& got, const Px& want, int tol, const std::string& what) {
    EXPECT_NEAR(got.r, want.r, tol) << what;
    EXPECT_NEAR(got.g, want.g, tol) << what;
    EXPECT_NEAR(got.b, want.b, tol) << what;
    // Alpha has no tolerance, because these YUV layouts carry none and the converted pixel must be
    // exactly opaque.
    EXPECT_EQ(got.a, want.a) << what;
}
} // namespace

TEST(Compositor, CameraFramesInYuvLayoutsAreConvertedWhenComposed) {
    struct Colour {
        const char* name;
        int w, h;
        // Luma runs from 16 to 235 and chroma is neutral at 128. Mid grey is (126 - 16) * 255 /
        // 219, which rounds to 128.
        int Y, U, V;
        Px expected;
    } colours[] = {
        {"white", 8, 4, 235, 128, 128, white},
        {"black", 8, 4, 16, 128, 128, {0, 0, 0, 255}},
        {"mid grey", 8, 4, 126, 128, 128, {128, 128, 128, 255}},
        {"SD red", 8, 4, 81, 90, 240, red},        // BT.601 below 720 lines
        {"HD red", 16, 720, 63, 102, 240, red},    // BT.709 from 720 lines
        {"HD blue", 16, 720, 32, 240, 118, blue},
        {"odd-sized SD red", 7, 5, 81, 90, 240, red},  // the last column and line have chroma of their own
    };
    for (PixelFormat format : {PixelFormat::NV12, PixelFormat::YUYV422, PixelFormat::UYVY422, PixelFormat::YUV420P})
        for (const auto& c : colours) {
            const std::string what = std::string(c.name) + " format " + std::to_string(int(format));
            FramePtr yuv = yuvFrame(format, c.w, c.h, c.Y, c.U, c.V);
            FramePtr out = renderDirty(Image::fromFrame(yuv), c.w, c.h);
            expectNear(pixelAt(*out, 0, 0), c.expected, 2, what);
            // The far corner reads the last chroma sample, which for 7x5 covers that one pixel
            // only.
            expectNear(pixelAt(*out, c.w - 1, c.h - 1), c.expected, 2, what);
        }
    // Scaled like any other frame, however often the recipe uses it.
    FramePtr yuv = yuvFrame(PixelFormat::NV12, 8, 4, 235, 128, 128);
    const Image cam = Image::fromFrame(yuv);
    FramePtr out = renderDirty(cam.scaled(0.5, 0.5).over(cam.translated(4, 0)), 12, 4);
    EXPECT_EQ(pixelAt(*out, 1, 1), white);
    EXPECT_EQ(pixelAt(*out, 11, 3), white);
    // The half-size copy covers columns 0 to 3 of rows 0 and 1, and the moved one columns 4 to 11,
    // so this pixel lies below the first and left of the second.
    EXPECT_EQ(pixelAt(*out, 2, 3), clear);
}

TEST(Compositor, RecipesMayBeDroppedOnAnotherThreadThanTheyWereBuiltOn) {
    // Steps live in recycled memory shared by all threads; render queues drop recipes
    // that the main thread built.
    FramePtr f = solidFrame(4, 4, red);
    auto build = [&] { return Image::fromFrame(f).scaled(0.5, 0.5).over(Image::constantColor({0, 0, 0, 1})); };
    std::vector<Image> built;
    for (int i = 0; i < 200; ++i) built.push_back(build().translated(i, 0));
    // Recipes are freed here while the loop below builds new ones. The two threads use separate
    // vectors, and all the recipes share one source frame.
    std::thread dropper([&] { built.clear(); });
    std::vector<Image> more;
    for (int i = 0; i < 200; ++i) more.push_back(build());
    dropper.join();
    EXPECT_EQ(pixelAt(*renderDirty(more.back(), 4, 4), 0, 0), red);
}

TEST(Compositor, ACameraFrameIsConvertedOnceForEveryRecipeThatUsesIt) {
    // This local hides the pixel constant of the same name, as does blue further down, so the
    // expected colours are spelled out as numbers.
    FramePtr white = yuvFrame(PixelFormat::NV12, 8, 4, 235, 128, 128);
    const FramePtr first = YuvConverter::converted(white);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(YuvConverter::converted(white), first) << "a second output reuses the conversion";
    EXPECT_EQ(pixelAt(*first, 7, 3), (Px{255, 255, 255, 255}));

    // Once the camera lets its frame go, a new frame (perhaps at the same address) is
    // converted afresh.
    white.reset();
    FramePtr black = yuvFrame(PixelFormat::NV12, 8, 4, 16, 128, 128);
    EXPECT_EQ(pixelAt(*YuvConverter::converted(black), 0, 0), (Px{0, 0, 0, 255}));
    // Two cameras in one picture, each converted on its own thread.
    RenderWorkerPool two(2);
    RenderOptions o;
    o.pool = &two;
    FramePtr blue = yuvFrame(PixelFormat::UYVY422, 8, 4, 41, 240, 110);  // BT.601 blue
    // The pictures do not overlap: black fills rows 0 to 3 and blue rows 4 to 7, so each pixel
    // checked below comes from one camera.
    FramePtr out = renderDirty(Image::fromFrame(black).over(Image::fromFrame(blue).translated(0, 4)), 8, 8, o);
    EXPECT_EQ(pixelAt(*out, 0, 0), (Px{0, 0, 0, 255}));
    expectNear(pixelAt(*out, 0, 7), {0, 0, 255, 255}, 3, "blue camera");
}
