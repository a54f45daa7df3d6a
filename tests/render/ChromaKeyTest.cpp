/*
 * Keys tiny frames of known colours and checks the pixels that come out, first through the two
 * image functions and then through the renderer that runs them off the main thread. Pixels are
 * premultiplied, so a half-clear grey of 128 reads 64. Alpha comes from the chroma distance to the
 * key, and light wrap then tints the soft edge of the keyed picture. The renderer tests keep one
 * order: render() hands over the work, waitUntilIdle() lets it finish, and runPending() on the
 * scheduler publishes the image.
 */
#include "RenderTestSupport.h"

#include "core/ManualScheduler.h"
#include "render/ChromaKey.h"
#include "render/ChromaKeyedFrameRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>

using namespace kalmo;
using namespace kalmo::test;

namespace {
const Px clear{0, 0, 0, 0};

// Tolerance, edge softness and light wrap keep their defaults; the numbers in the first test rest
// on a tolerance of 0.28 and a softness of 0.12.
ChromaKeyConfig keyOf(double r, double g, double b, double spill = 0.25) {
    ChromaKeyConfig k;
    k.isEnabled = true;
    k.colorRed = r;
    k.colorGreen = g;
    k.colorBlue = b;
    k.spillSuppression = spill;
    return k;
}

Px keyed(Px in, const ChromaKeyConfig& key) {
    return pixelAt(*renderDirty(applyChromaKey(Image::fromFrame(solidFrame(1, 1, in)), key), 1, 1), 0, 0);
}
} // namespace

TEST(ChromaKey, KeysByChromaDistanceAndSuppressesSpillOfGreenAndBlueKeysOnly) {
    // In tied, red and green are equal, so no single channel is the key's strongest and there is
    // no spill to take out.
    const ChromaKeyConfig green = keyOf(0, 1, 0), blue = keyOf(0, 0, 1), red = keyOf(1, 0, 0), tied = keyOf(0.5, 0.5, 0);
    // The near green (20, 235, 20) works out like this: with luma y, r - y and b - y are both
    // -0.495 against -0.587 for the key, so the distance is 0.092 * sqrt(2) = 0.13, inside 0.28.
    struct Case {
        const char* what;
        Px in;
        ChromaKeyConfig key;
        Px expected;
    } cases[] = {
        // Grey lies 0.587 * sqrt(2) = 0.83 from a green key: far beyond 0.28 + 0.12.
        {"grey stays opaque and unchanged", {128, 128, 128, 255}, green, {128, 128, 128, 255}},
        {"pure green goes clear", {0, 255, 0, 255}, green, clear},
        {"a near green goes clear too", {20, 235, 20, 255}, green, clear},
        // Every grey has chroma (0, 0), dark or light, so luma alone never keys.
        {"dark grey stays", {30, 30, 30, 255}, green, {30, 30, 30, 255}},
        // (0.2, 0.8, 0.6) is opaque under every key below; green spill pulls g towards
        // max(r, b): 0.8 + (0.6 - 0.8) * 0.25 = 0.75.
        {"green key pulls green down", {51, 204, 153, 255}, green, {51, 191, 153, 255}},
        {"red key suppresses nothing", {51, 204, 153, 255}, red, {51, 204, 153, 255}},
        {"tied key suppresses nothing", {51, 204, 153, 255}, tied, {51, 204, 153, 255}},
        {"blue key pulls blue down", {51, 153, 204, 255}, blue, {51, 153, 191, 255}},
        {"green key leaves blue alone", {51, 153, 204, 255}, green, {51, 153, 204, 255}},
        // Spill only ever lowers the channel to the larger of the other two.
        {"no spill where green is not the largest", {204, 153, 51, 255}, green, {204, 153, 51, 255}},
    };
    for (const auto& c : cases) EXPECT_EQ(keyed(c.in, c.key), c.expected) << c.what;
}

TEST(ChromaKey, SoftEdgeRampsAndZeroSoftnessIsAHardStep) {
    // Grey (0.502) at distance 0.830 from green: tolerance 0.77, softness 0.12 puts it
    // half-way up the ramp.
    ChromaKeyConfig k = keyOf(0, 1, 0);
    k.tolerance = 0.77;
    const Px half = keyed({128, 128, 128, 255}, k);
    // (0.830 - 0.77) / 0.12 = 0.5 gives alpha 128, and the premultiplied grey is 128 * 0.5 = 64.
    EXPECT_EQ(half, (Px{64, 64, 64, 128}));

    // No softness: transparent up to and including the tolerance, opaque beyond, and
    // never a division by zero.
    struct Case {
        double tolerance;
        Px in;
        Px expected;
    } hard[] = {
        {0.0, {0, 255, 0, 255}, clear},                       // distance 0 == tolerance
        {0.0, {128, 128, 128, 255}, {128, 128, 128, 255}},
        {0.82, {128, 128, 128, 255}, {128, 128, 128, 255}},  // 0.830 > 0.82
        {0.84, {128, 128, 128, 255}, clear},                  // 0.830 <= 0.84
    };
    for (double softness : {0.0, -0.5})
        for (const auto& c : hard) {
            ChromaKeyConfig h = keyOf(0, 1, 0);
            h.edgeSoftness = softness;
            h.tolerance = c.tolerance;
            EXPECT_EQ(keyed(c.in, h), c.expected) << "tolerance " << c.tolerance << " softness " << softness;
        }
}

TEST(ChromaKey, SettingsThatMakeNoNumberGiveCleanTransparency) {
    // A key read from a damaged show file must not scribble over neighbouring channels.
    for (double bad : {std::nan(""), double(INFINITY)}) {
        ChromaKeyConfig k = keyOf(0, 1, 0);
        k.tolerance = bad;
        k.edgeSoftness = bad;
        const Px out = keyed({128, 128, 128, 255}, k);
        // Which side of the step such a key falls on is left open; what counts is that all four
        // channels agree on one of the two results.
        EXPECT_TRUE(out == clear || out == (Px{128, 128, 128, 255})) << out;
    }
    // Here the distance itself is not a number, and the pixel has to come out clear rather than
    // opaque.
    ChromaKeyConfig k = keyOf(std::nan(""), 1, 0);
    EXPECT_EQ(keyed({128, 128, 128, 255}, k), clear);
}

TEST(ChromaKey, KeysEvenWhenSwitchedOffAndOnlyOverThePicturesExtent) {
    // applyChromaKey does not look at isEnabled; a caller that wants the switch obeyed has to test
    // it, as applyLightWrap does.
    ChromaKeyConfig off = keyOf(0, 1, 0);
    off.isEnabled = false;
    EXPECT_EQ(keyed({0, 255, 0, 255}, off), clear);
    // The key's alpha replaces the sample's own alpha inside the extent; outside the
    // picture nothing appears.
    FramePtr out = renderDirty(applyChromaKey(Image::fromFrame(makeFrame({{{0, 0, 0, 0}}})), keyOf(0, 1, 0)), 2, 1);
    // Black has chroma (0, 0), the same as grey, so it lies 0.83 from the key and becomes opaque
    // although the source pixel was clear.
    EXPECT_EQ(pixelAt(*out, 0, 0), (Px{0, 0, 0, 255}));
    EXPECT_EQ(pixelAt(*out, 1, 0), clear);
}

TEST(LightWrap, PassesThroughWhenOffWithoutBackgroundOrAmount) {
    const Image src = Image::fromFrame(makeFrame({{{0, 255, 0, 255}, {128, 128, 128, 255}}}));
    const Image bg = Image::fromFrame(solidFrame(2, 1, {255, 0, 0, 255}));
    ChromaKeyConfig k = keyOf(0, 1, 0);
    const auto keyedPixels = pixelsOf(*renderDirty(applyChromaKey(src, k), 2, 1));

    // Switched off, the source comes back unkeyed, green included. Without a background or an
    // amount above zero it is still keyed, and only the wrap is left out.
    ChromaKeyConfig off = k;
    off.isEnabled = false;
    EXPECT_EQ(pixelsOf(*renderDirty(applyLightWrap(src, bg, off), 2, 1)),
              (std::vector<std::vector<Px>>{{{0, 255, 0, 255}, {128, 128, 128, 255}}}));
    EXPECT_EQ(pixelsOf(*renderDirty(applyLightWrap(src, std::nullopt, k), 2, 1)), keyedPixels);
    for (double amount : {0.0, -1.0}) {
        ChromaKeyConfig none = k;
        none.lightWrap = amount;
        EXPECT_EQ(pixelsOf(*renderDirty(applyLightWrap(src, bg, none), 2, 1)), keyedPixels) << amount;
    }
}

TEST(LightWrap, TintsOnlyHalfTransparentEdgesWithTheBlurredBackground) {
    // Left: green (keyed clear), middle: grey half-way up the ramp, right: opaque magenta.
    const Image src = Image::fromFrame(makeFrame({{{0, 255, 0, 255}, {128, 128, 128, 255}, {200, 50, 200, 255}}}));
    const Image red = Image::fromFrame(solidFrame(8, 8, {255, 0, 0, 255}));
    ChromaKeyConfig k = keyOf(0, 1, 0);
    k.tolerance = 0.77;
    k.lightWrap = 1.0;
    const auto plain = pixelsOf(*renderDirty(applyChromaKey(src, k), 3, 1))[0];
    const auto wrapped = pixelsOf(*renderDirty(applyLightWrap(src, red, k), 3, 1))[0];
    EXPECT_EQ(wrapped[0], plain[0]) << "fully clear: untouched";
    EXPECT_EQ(wrapped[2], plain[2]) << "fully opaque: untouched";
    // alpha 0.5: e = 1 * 1 * 0.5; colour = keyed * 0.5 + red * 0.5; alpha unchanged.
    EXPECT_EQ(plain[1], (Px{64, 64, 64, 128}));
    // 64 * 0.5 + 255 * 0.5 = 159.5, while green and blue gain nothing from red and fall to 32. The
    // margin of 1 allows for rounding.
    EXPECT_NEAR(wrapped[1].r, 64 * 0.5 + 255 * 0.5, 1);
    EXPECT_NEAR(wrapped[1].g, 32, 1);
    EXPECT_NEAR(wrapped[1].b, 32, 1);
    EXPECT_EQ(wrapped[1].a, 128);
}

namespace {
// An input whose frame fetch can be held up, to keep a render busy.
class GatedInput : public FakeFrameInput {
public:
    using FakeFrameInput::FakeFrameInput;
    // Counts the entry and wakes waitForEntry() before it blocks. The wait gives up the mutex
    // while it sleeps, without which open() could never lock it. Once open, the gate stays open
    // and later fetches pass straight through.
    FramePtr currentFrame() const override {
        std::unique_lock lock(gateMutex_);
        ++entered_;
        entry_.notify_all();
        gate_.wait(lock, [&] { return open_; });
        return FakeFrameInput::currentFrame();
    }
    void open() {
        // open_ is changed under the mutex, so a fetch between its check and its sleep cannot miss
        // the signal.
        std::lock_guard lock(gateMutex_);
        open_ = true;
        gate_.notify_all();
    }
    void waitForEntry() {
        std::unique_lock lock(gateMutex_);
        // The count makes this return at once if a fetch has already begun.
        entry_.wait(lock, [&] { return entered_ > 0; });
    }

private:
    mutable std::mutex gateMutex_;
    mutable std::condition_variable gate_, entry_;
    mutable int entered_ = 0;
    bool open_ = false;
};
} // namespace

TEST(ChromaKeyedFrameRenderer, PublishesTheKeyedPictureOnTheMainThread) {
    // Work queued for the main thread runs only when the test calls runPending().
    ManualScheduler main;
    ChromaKeyedFrameRenderer renderer(main);
    auto fg = std::make_shared<FakeFrameInput>();
    fg->deliver(makeFrame({{{0, 255, 0, 255}, {128, 128, 128, 255}}}));
    auto src = std::make_shared<AnyInputSource>(fg);
    int published = 0;
    QObject::connect(&renderer, &ChromaKeyedFrameRenderer::imageChanged, [&](const FramePtr&) { ++published; });

    renderer.render(src, nullptr, keyOf(0, 1, 0));
    // The picture is finished here but its publication is only queued, which is why image() is
    // still null below.
    renderer.waitUntilIdle();
    EXPECT_EQ(renderer.image(), nullptr) << "not before the main thread runs";
    main.runPending();
    ASSERT_NE(renderer.image(), nullptr);
    EXPECT_EQ(published, 1);
    EXPECT_EQ(renderer.image()->width(), 2);
    EXPECT_EQ(pixelsOf(*renderer.image()), (std::vector<std::vector<Px>>{{clear, {128, 128, 128, 255}}}));

    // No source: nothing happens. A source without a picture keeps the last preview.
    renderer.render(nullptr, nullptr, keyOf(0, 1, 0));
    // A source with no frame yet and, below, one that has sound only: neither may clear the image
    // already shown or signal a change.
    auto blank = std::make_shared<AnyInputSource>(std::make_shared<FakeFrameInput>());
    renderer.render(blank, nullptr, keyOf(0, 1, 0));
    renderer.render(std::make_shared<AnyInputSource>(std::make_shared<FakeAudioInput>()), nullptr, keyOf(0, 1, 0));
    renderer.waitUntilIdle();
    main.runPending();
    EXPECT_EQ(published, 1);
    EXPECT_NE(renderer.image(), nullptr);
}

TEST(ChromaKeyedFrameRenderer, ABusyRendererKeepsOnlyTheNewestRequest) {
    ManualScheduler main;
    ChromaKeyedFrameRenderer renderer(main);
    auto gated = std::make_shared<GatedInput>();
    gated->deliver(solidFrame(2, 2, {128, 128, 128, 255}));
    auto src = std::make_shared<AnyInputSource>(gated);

    renderer.render(src, nullptr, keyOf(0, 1, 0));
    // Without this wait the first request might still be queued when the next arrives and be
    // replaced by it, which would leave one read instead of two.
    gated->waitForEntry();  // the first render is busy
    ChromaKeyConfig hideGrey = keyOf(0, 1, 0);
    hideGrey.tolerance = 0.9;  // grey (0.83) falls inside: clear
    // Each call replaces the request that is waiting, so these 50 and the one below leave a single
    // render to do.
    for (int i = 0; i < 50; ++i) renderer.render(src, nullptr, keyOf(0, 1, 0));
    renderer.render(src, nullptr, hideGrey);
    gated->open();
    renderer.waitUntilIdle();
    EXPECT_EQ(gated->reads(), 2) << "the busy render and the newest request, nothing between";
    std::vector<FramePtr> seen;
    // Connected before runPending(), as both finished pictures are still queued and are published
    // only there, in the order rendered.
    QObject::connect(&renderer, &ChromaKeyedFrameRenderer::imageChanged, [&](const FramePtr& f) { seen.push_back(f); });
    main.runPending();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(pixelAt(*seen[0], 0, 0), (Px{128, 128, 128, 255}));
    EXPECT_EQ(pixelAt(*renderer.image(), 0, 0), clear) << "the newest settings win";
}

TEST(ChromaKeyedFrameRenderer, LightWrapsWithABackgroundAndCancelsItsTimerWhenDestroyed) {
    ManualScheduler main;
    // The handles outlive the block, so they can be asked after the renderer's destructor has run.
    TimerHandle first, second;
    {
        ChromaKeyedFrameRenderer renderer(main);
        first = main.every(1.0 / 12, [] {});
        renderer.setTimer(first);
        second = main.every(1.0 / 12, [] {});
        renderer.setTimer(second);
        EXPECT_FALSE(first.isActive()) << "a replaced timer stops";

        auto fg = std::make_shared<FakeFrameInput>();
        fg->deliver(makeFrame({{{0, 255, 0, 255}, {128, 128, 128, 255}, {200, 50, 200, 255}}}));
        auto bg = std::make_shared<FakeFrameInput>();
        bg->deliver(solidFrame(4, 4, {255, 0, 0, 255}));
        ChromaKeyConfig k = keyOf(0, 1, 0);
        k.tolerance = 0.77;
        k.lightWrap = 1.0;
        renderer.render(std::make_shared<AnyInputSource>(fg), std::make_shared<AnyInputSource>(bg), k);
        renderer.waitUntilIdle();
        main.runPending();
        ASSERT_NE(renderer.image(), nullptr);
        EXPECT_NEAR(pixelAt(*renderer.image(), 1, 0).r, 160, 1);
        EXPECT_EQ(pixelAt(*renderer.image(), 2, 0), (Px{200, 50, 200, 255}));
        EXPECT_TRUE(second.isActive());
    }
    EXPECT_FALSE(second.isActive());
}

TEST(ChromaKeyedFrameRenderer, APreviewSizeScalesALargerSourceDownBeforeKeying) {
    ManualScheduler main;
    ChromaKeyedFrameRenderer renderer(main);
    // Left half green, right half grey: 40 x 20.
    std::vector<std::vector<Px>> rows(20, std::vector<Px>(40, Px{128, 128, 128, 255}));
    for (auto& row : rows)
        for (int x = 0; x < 20; ++x) row[std::size_t(x)] = {0, 255, 0, 255};
    auto fg = std::make_shared<FakeFrameInput>();
    fg->deliver(makeFrame(rows));
    auto src = std::make_shared<AnyInputSource>(fg);
    struct Case {
        // A default QSize is invalid (-1 x -1) and means no limit.
        QSize limit;
        int width, height;
    };
    // Each side on its own; a limit larger than the source, or none, keeps its size.
    const Case cases[] = {{{10, 5}, 10, 5}, {{10, 100}, 10, 20}, {{100, 100}, 40, 20}, {{}, 40, 20}};
    for (const Case& c : cases) {
        renderer.setPreviewSize(c.limit);
        renderer.render(src, nullptr, keyOf(0, 1, 0));
        renderer.waitUntilIdle();
        main.runPending();
        ASSERT_NE(renderer.image(), nullptr);
        EXPECT_EQ(renderer.image()->width(), c.width) << c.limit.width();
        EXPECT_EQ(renderer.image()->height(), c.height) << c.limit.height();
        // Both corners lie far from the seam between green and grey, so scaling cannot mix the two
        // colours there.
        EXPECT_EQ(pixelAt(*renderer.image(), 0, 0), clear) << "keyed after scaling";
        EXPECT_EQ(pixelAt(*renderer.image(), c.width - 1, c.height - 1), (Px{128, 128, 128, 255}));
    }
}
