/*
 * Checks the sizes and rectangles from which outputs and picture-in-picture boxes are composed,
 * and the cache that keeps drawn borders. Tables compare exact numbers, while tiny coloured frames
 * are rendered so that a wrong cut or order of steps shows in single pixels. The cache tests set
 * the clock themselves and hold a drawing weakly where they check its release, so that the test is
 * not what keeps it alive.
 */
#include "RenderTestSupport.h"

#include "render/OutputGeometry.h"
#include "render/PipBorder.h"
#include "render/PipBorderCache.h"
#include "render/PipGeometry.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace kalmo;
using namespace kalmo::test;

namespace {
const Px red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255};
const Px clear{0, 0, 0, 0};
using Bus = OutputBusSelection;
} // namespace

TEST(OutputGeometry, FrameSizePerBusHalfCanvasAndResolution) {
    using R = Dual4KOutputResolution;
    // A DSK bus decides first, then a half of a dual4k canvas, then the canvas itself. For the
    // whole dual4k canvas, standard4K halves 7680 x 2160 to 3840 x 1080, which keeps its shape.
    struct Case {
        std::optional<Bus> bus;
        std::optional<bool> half;
        CanvasMode canvas;
        R resolution;
        RenderSize expected;
    } cases[] = {
        {Bus::dsk1, std::nullopt, CanvasMode::uhd, R::standard4K, {1920, 1080}},
        {Bus::dsk2, true, CanvasMode::dual4k, R::full2x4K, {1920, 1080}},  // DSK wins over a half
        {std::nullopt, true, CanvasMode::dual4k, R::standard4K, {3840, 2160}},
        {Bus::wideRight, false, CanvasMode::dual4k, R::full2x4K, {3840, 2160}},
        {std::nullopt, std::nullopt, CanvasMode::hd, R::full2x4K, {1920, 1080}},
        {Bus::preview, std::nullopt, CanvasMode::uhd, R::standard4K, {3840, 2160}},
        {Bus::program, std::nullopt, CanvasMode::dual4k, R::full2x4K, {7680, 2160}},
        {Bus::syncTest, std::nullopt, CanvasMode::dual4k, R::standard4K, {3840, 1080}},
        {Bus::wideLeft, std::nullopt, CanvasMode::hd, R::standard4K, {1920, 1080}},  // halves need 2 x 4K
    };
    for (const auto& c : cases)
        EXPECT_EQ(outputRenderSize(c.bus, c.half, c.canvas, c.resolution), c.expected)
            << (c.bus ? toRaw(*c.bus).toStdString() : "none") << " " << toRaw(c.canvas).toStdString();

    EXPECT_EQ(canvasSize(CanvasMode::hd), (RenderSize{1920, 1080}));
    EXPECT_EQ(canvasSize(CanvasMode::uhd), (RenderSize{3840, 2160}));
    EXPECT_EQ(canvasSize(CanvasMode::dual4k), (RenderSize{7680, 2160}));
    // For either half the program is twice as wide as the output frame, so that the cut yields
    // 3840 columns without scaling. With no half the size passes through.
    EXPECT_EQ(programRenderSize({3840, 2160}, true), (RenderSize{7680, 2160}));
    EXPECT_EQ(programRenderSize({3840, 2160}, false), (RenderSize{7680, 2160}));
    EXPECT_EQ(programRenderSize({3840, 1080}, std::nullopt), (RenderSize{3840, 1080}));
}

TEST(OutputGeometry, HalvesCutTheWideProgramPicture) {
    const Image wide = Image::fromFrame(makeFrame({{red, green, blue, white}}));
    // The size of one half, not of the wide picture. The right half must also be moved back to x =
    // 0, or a render 2 pixels wide would miss it.
    const RenderSize frame{2, 1};
    EXPECT_EQ(pixelsOf(*renderDirty(wideHalfImage(wide, true, frame), 2, 1))[0], (std::vector<Px>{red, green}));
    EXPECT_EQ(pixelsOf(*renderDirty(wideHalfImage(wide, false, frame), 2, 1))[0], (std::vector<Px>{blue, white}));
    EXPECT_EQ(pixelsOf(*renderDirty(wideHalfImage(wide, std::nullopt, frame), 4, 1))[0],
              (std::vector<Px>{red, green, blue, white}));
}

TEST(PipGeometry, BoxRectFromCentreAndSizeFractions) {
    PictureInPictureConfig slot;
    // Positions follow from the centre: 0.8 x 1920 - 192 / 2 = 1440 and 0.2 x 1080 - 324 / 2 = 54.
    // A box reaching past the canvas keeps its negative origin and full size; it is not clamped.
    struct Case {
        double cx, cy, w, h;
        ImageRect expected;
    } cases[] = {
        {0.5, 0.5, 0.25, 0.25, {720, 405, 480, 270}},
        {0.0, 0.0, 0.5, 0.5, {-480, -270, 960, 540}},  // centred on the top-left corner
        {0.8, 0.2, 0.1, 0.3, {1440, 54, 192, 324}},     // near the top: small y
        {0.5, 0.5, 0, 0, {960, 540, 0, 0}},
    };
    for (const auto& c : cases) {
        slot.centerX = c.cx;
        slot.centerY = c.cy;
        slot.width = c.w;
        slot.height = c.h;
        const ImageRect r = pipBoxRect(slot, 1920, 1080);
        EXPECT_NEAR(r.x, c.expected.x, 1e-9);
        EXPECT_NEAR(r.y, c.expected.y, 1e-9);
        EXPECT_NEAR(r.width, c.expected.width, 1e-9);
        EXPECT_NEAR(r.height, c.expected.height, 1e-9);
    }
}

TEST(PipGeometry, SlotCropEnlargesWhatItKeepsToFillTheBox) {
    // Quadrants: red | green over blue | white.
    const Image content = Image::fromFrame(makeFrame({{red, red, green, green},
                                                      {red, red, green, green},
                                                      {blue, blue, white, white},
                                                      {blue, blue, white, white}}));
    auto slotWith = [](double l, double r, double t, double b) {
        PictureInPictureConfig s;
        s.cropLeft = l;
        s.cropRight = r;
        s.cropTop = t;
        s.cropBottom = b;
        return s;
    };
    struct Case {
        const char* what;
        PictureInPictureConfig slot;
        // Two opposite corners are enough to tell which quadrants were kept, for example red and
        // green for the top half.
        Px topLeft, bottomRight;
    } cases[] = {
        {"no crop", slotWith(0, 0, 0, 0), red, white},
        {"left half", slotWith(0, 0.5, 0, 0), red, blue},
        {"right half", slotWith(0.5, 0, 0, 0), green, white},
        {"top half", slotWith(0, 0, 0, 0.5), red, green},
        {"bottom right quadrant", slotWith(0.5, 0, 0.5, 0), white, white},
    };
    for (const auto& c : cases) {
        FramePtr out = renderDirty(applyPipCrop(content, c.slot, 4, 4), 4, 4);
        EXPECT_EQ(pixelAt(*out, 0, 0), c.topLeft) << c.what;
        EXPECT_EQ(pixelAt(*out, 3, 3), c.bottomRight) << c.what;
    }
    // Crops that leave almost nothing keep 1%: a hundredfold enlargement of one spot,
    // never a division by zero.
    const Image over = applyPipCrop(content, slotWith(0.6, 0.6, 0.7, 0.7), 4, 4);
    EXPECT_EQ(over.extent(), (ImageRect{0, 0, 4, 4}));
    FramePtr out = renderDirty(over, 4, 4);
    EXPECT_EQ(pixelAt(*out, 0, 0).a, 255);
}

namespace {
// A border cache on a clock the test moves.
struct BorderCacheOnAClock {
    // The clock reads this object's field through the captured pointer, so a copy's cache would
    // still follow the original's time. The field is declared before the cache and is therefore
    // set before the cache's constructor runs.
    explicit BorderCacheOnAClock(std::size_t budget = PipBorderCache::defaultByteBudget)
        : cache(budget, [this] { return now; }) {}
    // Returns a weak pointer so that looking does not keep the drawing alive. The border is
    // dereferenced unchecked, so the size must be one that has a border.
    std::weak_ptr<const ImageNode> look(int w, int h) { return cache.border(w, h)->node(); }
    double now = 0.0;
    PipBorderCache cache;
};
} // namespace

TEST(PipBorder, DrawnAtTheRoundedSizeOnceAndThinAlongTheEdges) {
    EXPECT_FALSE(pipBorderImage(0.4, 10)) << "rounds to 0";
    EXPECT_FALSE(pipBorderImage(10, 0.49));
    EXPECT_TRUE(pipBorderImage(0.5, 10)) << "halves round away from zero";
    auto border = pipBorderImage(40.4, 29.6);
    ASSERT_TRUE(border);
    EXPECT_EQ(border->extent(), (ImageRect{0, 0, 40, 30}));
    EXPECT_EQ(pipBorderImage(39.6, 30.2)->node(), border->node()) << "one drawing per rounded size";

    FramePtr out = renderDirty(*border, 40, 30);
    EXPECT_EQ(pixelAt(*out, 20, 15), clear) << "hollow";
    const Px edge = pixelAt(*out, 20, 1);  // the stroke runs along y = 1, 2 px wide
    EXPECT_NEAR(edge.a, 179, 30);
    EXPECT_EQ(edge.r, edge.a) << "white, premultiplied";
    EXPECT_GT(pixelAt(*out, 1, 15).a, 100);
    // Column 38 of 40 and row 28 of 30 are second from the far edges, as 1 is from the near ones.
    EXPECT_GT(pixelAt(*out, 38, 15).a, 100);
    EXPECT_GT(pixelAt(*out, 20, 28).a, 100);
    EXPECT_EQ(pixelAt(*out, 0, 0).a, 0) << "rounded corner";
}

TEST(PipBorder, KeepsOnlyTheSizesUsedLast) {
    // Dragging a box's width slider asks for a new size every tick: the drawings of
    // sizes no longer used are let go, the ones in use stay drawn once. The test moves the
    // cache's clock itself, so that a pause of the machine is no time to the cache.
    struct Case {
        const char* what;
        double tickSeconds;
    } cases[] = {
        {"ticks at 30 a second: let go once unused for a second", 1.0 / 30},
        {"every tick at one moment: let go once over the byte budget", 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BorderCacheOnAClock borders;
        // Stays weak so that its release can be seen. The next one is locked, which also stops a
        // later drawing from reusing its address, so equal pointers do mean the same drawing.
        const auto first = borders.look(500, 281);
        const auto kept = borders.look(501, 281).lock();
        for (int w = 502; w < 502 + 300; ++w) {
            borders.now += c.tickSeconds;
            // The new size comes before the lookup of the one in use, so a cache over its budget
            // has to pass that one over and drop an older one.
            ASSERT_TRUE(borders.cache.border(w, 281));
            EXPECT_EQ(borders.look(501, 281).lock(), kept) << "in use, so never drawn again (width " << w << ")";
        }
        EXPECT_TRUE(first.expired()) << "unused for a while: its frame is freed";
        // Two sizes before the loop and 300 in it; a single redraw would make 303.
        EXPECT_EQ(borders.cache.drawnCount(), 302u);
    }
}

// Five bordered boxes on the outputs and the same five on the stream's smaller picture:
// ten sizes looked up every tick, each drawn once however long the show runs.
TEST(PipBorderCache, TenSizesLookedUpEveryTickAreEachDrawnOnce) {
    BorderCacheOnAClock c;
    std::vector<std::pair<int, int>> sizes;
    // Truncation turns 0.22 x 1280 = 281.6 into 281. The ten pairs must stay distinct, or the
    // counts at the end would be lower.
    for (const auto& [W, H] : {std::pair{1920, 1080}, std::pair{1280, 720}})
        for (double f : {0.2, 0.22, 0.24, 0.26, 0.28})
            sizes.emplace_back(static_cast<int>(f * W), static_cast<int>(f * H));
    // Holding the first tick's drawings keeps their addresses taken, so a redraw cannot pass for
    // the old node.
    std::vector<std::shared_ptr<const ImageNode>> drawn;
    int redrawn = 0;
    for (int tick = 0; tick < 300; ++tick) {
        // The ticks span about ten seconds, far beyond the one second an unused size is kept, yet
        // each size returns after 1/30 s.
        c.now = tick / 30.0;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const auto node = c.cache.border(sizes[i].first, sizes[i].second)->node();
            if (tick == 0)
                drawn.push_back(node);
            else if (node != drawn[i])
                ++redrawn;
        }
    }
    EXPECT_EQ(redrawn, 0);
    EXPECT_EQ(c.cache.drawnCount(), 10u);
    EXPECT_EQ(c.cache.sizeCount(), 10u);
}

TEST(PipBorderCache, OverItsByteBudgetTheLeastRecentlyUsedGoFirst) {
    // Five sizes of 5000 pixels each; the budget holds three.
    constexpr std::size_t oneSize = 5000 * 4;
    BorderCacheOnAClock c(3 * oneSize);
    // Drawn from left to right, which makes the first the least recently used. Together they take
    // 60000 bytes, exactly the budget, and only going over it drops a size.
    const auto a = c.look(100, 50), b = c.look(50, 100), d = c.look(200, 25);
    EXPECT_EQ(c.cache.heldBytes(), 3 * oneSize) << "all three fit";
    const auto e = c.look(25, 200);
    EXPECT_TRUE(a.expired()) << "the oldest goes";
    EXPECT_FALSE(b.expired() || d.expired() || e.expired());
    EXPECT_EQ(c.cache.heldBytes(), 3 * oneSize);

    // This lookup renews 50 x 100, leaving 200 x 25 as the oldest, so the next new size costs that
    // one instead.
    EXPECT_EQ(c.look(50, 100).lock(), b.lock()) << "used again, not drawn again";
    const auto f = c.look(40, 125);
    EXPECT_TRUE(d.expired()) << "now the least recently used";
    EXPECT_FALSE(b.expired() || e.expired() || f.expired());
    EXPECT_EQ(c.cache.drawnCount(), 5u);

    // One box larger than the whole budget stays while it is the one in use.
    const auto big = c.look(200, 200);
    // 160000 bytes against a budget of 60000: dropping the three older sizes is not enough, and
    // the new one is kept all the same.
    EXPECT_EQ(c.cache.sizeCount(), 1u);
    EXPECT_EQ(c.look(200, 200).lock(), big.lock());
    EXPECT_EQ(c.cache.drawnCount(), 6u);
}

TEST(PipBorderCache, ASizeUnusedForMoreThanASecondIsLetGo) {
    BorderCacheOnAClock c;
    const auto a = c.look(100, 50);
    const auto b = c.look(120, 60);
    c.now = 1.0;
    c.look(120, 60);
    EXPECT_FALSE(a.expired()) << "unused for exactly a second";
    // At this lookup 100 x 50 has been idle for 1.001 s, but 120 x 60 for only 0.001 s, since it
    // was renewed at 1.0.
    c.now = 1.001;
    c.look(120, 60);
    EXPECT_TRUE(a.expired()) << "unused for longer";
    EXPECT_EQ(c.cache.sizeCount(), 1u);
    EXPECT_EQ(c.cache.heldBytes(), 120u * 60u * 4u);
    c.look(100, 50);
    // Counts drawings made, not held: two at the start and one more for the size that was let go.
    EXPECT_EQ(c.cache.drawnCount(), 3u) << "drawn again when it is needed again";
    EXPECT_FALSE(b.expired());
}

TEST(PipGeometry, BoxPictureKeysOrFitsThenCropsAndBorders) {
    auto cam = std::make_shared<FakeFrameInput>();
    AnyInputSource input(cam);
    PictureInPictureConfig slot;
    EXPECT_FALSE(pipImage(slot, input, {}, std::nullopt, 4, 4)) << "no frame";
    cam->deliver(makeFrame({{red, green}, {red, green}}));
    EXPECT_FALSE(pipImage(slot, input, {}, std::nullopt, 0, 4)) << "no area";

    // Unkeyed: the input's crop and mode apply (left half, stretched).
    FramePtr plain = renderDirty(*pipImage(slot, input, {0, 0.5, 0, 0}, ThumbnailAspectMode::stretch, 4, 2), 4, 2);
    EXPECT_EQ(pixelsOf(*plain)[0], std::vector<Px>(4, red));
    // Keyed: the input's crop and mode are ignored, the green half keyed out.
    slot.keying.isEnabled = true;
    FramePtr keyed = renderDirty(*pipImage(slot, input, {0, 0.5, 0, 0}, ThumbnailAspectMode::original, 4, 2), 4, 2);
    // Green turns transparent before the enlargement, so red fades at 3/4 and 1/4; premultiplied,
    // that is 191 and 64 in both red and alpha. The input's crop would have left no fade, and its
    // fitting mode would have put a bar on the left.
    EXPECT_EQ(pixelsOf(*keyed)[0], (std::vector<Px>{red, {191, 0, 0, 191}, {64, 0, 0, 64}, clear}));
    // A border lies over the content.
    slot.keying.isEnabled = false;
    slot.showBorder = true;
    FramePtr bordered = renderDirty(*pipImage(slot, input, {}, ThumbnailAspectMode::stretch, 40, 30), 40, 30);
    // Without the stroke, column 20 would lie 20.5 / 20 - 0.5 = 0.525 of the way from red to
    // green, a green of about 134, so passing 150 takes the white.
    EXPECT_GT(pixelAt(*bordered, 20, 1).g, 150) << "white stroke over the green half";
    EXPECT_EQ(pixelAt(*bordered, 30, 15), green);
}

TEST(PipGeometry, IsoPictureOnlyForCroppedInputs) {
    auto cam = std::make_shared<FakeFrameInput>();
    AnyInputSource input(cam);
    EXPECT_FALSE(isoImage(input, {0.5, 0, 0, 0}).image) << "no frame";
    cam->deliver(makeFrame({{red, green, blue, white}, {red, green, blue, white}}));
    const IsoPicture none = isoImage(input, {});
    EXPECT_FALSE(none.image);
    EXPECT_EQ(none.width, 0);
    // The right half (2 x 2) enlarged into the 4 x 2 frame: fitted by height, bars aside.
    const IsoPicture iso = isoImage(input, {0.5, 0, 0, 0});
    ASSERT_TRUE(iso.image);
    // The reported size is the input's whole frame, not the 2 x 2 part kept. That part already has
    // the full height, so it is not enlarged and leaves one clear column on each side.
    EXPECT_EQ(iso.width, 4);
    EXPECT_EQ(iso.height, 2);
    EXPECT_EQ(pixelsOf(*renderDirty(*iso.image, 4, 2))[0], (std::vector<Px>{clear, blue, white, clear}));
}
