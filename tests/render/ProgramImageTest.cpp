/*
 * Composes Program pictures from small test frames and compares the rendered pixels with rows of
 * letters, one letter for each colour of a legend. A test adds inputs to the fixture's mixer, sets
 * Program, key, crops or boxes, moves the scheduler into a transition where one is needed, and
 * composes an Image. That Image is only a description; pixels exist once it is rendered into a
 * Frame, which the later tests use to render after the mixer has gone. The last tests compare
 * bytes in place of letters, to show that tiles and threads do not change the result.
 */
#include "MixerRenderFixture.h"

#include "render/PipBorder.h"
#include "render/ProgramImage.h"
#include "render/RenderWorkerPool.h"
#include "sources/BackgroundLoopPlayer.h"
#include "sources/FfmpegMediaPlayer.h"
#include "sources/MediaFileInput.h"
#include "sources/MediaFixtures.h"
#include "sources/MissingSourceInput.h"
#include "sources/PlayerDriving.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

using namespace kalmo;
using namespace kalmo::test;

namespace {

using Rows = std::vector<std::string>;

// Renders with the default options; the tests about tiles and threads call renderDirty with
// options of their own.
FramePtr render(const Image& image, int w, int h) { return renderDirty(image, w, h); }

// A w x h frame whose left half is one colour and right half another.
FramePtr halves(int w, int h, Px left, Px right) {
    // With an odd width the right half gets the extra column, since w / 2 rounds down.
    std::vector<std::vector<Px>> rows(static_cast<std::size_t>(h));
    for (auto& row : rows)
        for (int x = 0; x < w; ++x) row.push_back(x < w / 2 ? left : right);
    return makeFrame(rows);
}

// A key that leaves the colours of opaque pixels alone.
ChromaKeyConfig greenKey() {
    ChromaKeyConfig key;
    key.isEnabled = true;
    // With suppression on, a key may also change pixels it keeps, and their colours would no
    // longer match the legend.
    key.spillSuppression = 0;
    return key;
}

// A slot of a box at fractions of the canvas, measured from the top-left corner.
PictureInPictureConfig slot(std::optional<QUuid> input, double left, double top, double width, double height,
                            bool enabled = true) {
    PictureInPictureConfig s;
    // Each call makes a new id, but a copied layout keeps its ids, so the slots before and after a
    // box transition can be matched.
    s.id = QUuid::createUuid();
    s.inputID = input;
    s.isEnabled = enabled;
    // Slots store their centre: left 0.25 and width 0.25 give 0.375, which on a canvas of 32
    // columns covers 8 to 16.
    s.centerX = left + width / 2;
    s.centerY = top + height / 2;
    s.width = width;
    s.height = height;
    return s;
}

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class ProgramImageTest : public MixerRenderFixture {};

} // namespace

TEST_F(ProgramImageTest, WithoutAPictureOnProgramTheCanvasIsBlack) {
    const struct {
        const char* name;
        // A function and not an id, because the input has to be added to the mixer that
        // makeMixer() builds for each case, after this table is written.
        std::function<std::optional<QUuid>()> program;
    } cases[] = {
        {"no Program input", [] { return std::nullopt; }},
        {"an id that matches no input", [] { return QUuid::createUuid(); }},
        {"an input without pictures", [this] {
             auto mic = std::make_shared<FakeAudioInput>();
             mixer->addInput(std::make_shared<AnyInputSource>(mic));
             return mic->id();
         }},
        {"an input before its first frame", [this] { return addPicture(nullptr)->id(); }},
        {"a missing source", [this] {
             auto missing = std::make_shared<MissingSourceInput>("Camera 1", "captureDevice", SavedSourceIdentifiers{});
             mixer->addInput(std::make_shared<AnyInputSource>(missing));
             return missing->id();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeMixer();
        mixer->setProgramInputID(c.program());
        // The size passed here is the size of the canvas, small enough to compare every pixel.
        const ProgramFrame frame = renderProgramFrame(*mixer, RenderSize{32, 18});
        EXPECT_EQ(frame.size, (RenderSize{32, 18}));
        EXPECT_EQ(rowsText(*render(frame.image, 32, 18)), repeated(std::string(32, 'B'), 18));
    }
}

// The fade makes the incoming input the Program input at once, and the outgoing one is only
// blended over it for the two seconds. That is why a routed send, which skips the transition,
// already shows P half-way.
TEST_F(ProgramImageTest, DissolvesFromTheOutgoingInputWhileTheTransitionRuns) {
    const struct {
        const char* name;
        bool outgoingHasFrame = true;
        bool incomingHasFrame = true;
        bool removeOutgoing = false;
        bool skipTransition = false;
        // A time of 2.0 is exactly the end of the fade and already counts as ended.
        double seconds = 1.0;  // into a fade of 2 s
        char expected;
    } cases[] = {
        {"half-way", true, true, false, false, 1.0, 'h'},
        {"a quarter of the way: mostly the outgoing input", true, true, false, false, 0.5, 'q'},
        {"a routed send skips the transition", true, true, false, true, 1.0, 'P'},
        {"the transition has ended", true, true, false, false, 2.0, 'P'},
        {"the outgoing input was removed", true, true, true, false, 1.0, 'P'},
        {"the outgoing input has no picture", false, true, false, false, 1.0, 'P'},
        {"the incoming input has no picture yet", true, false, false, false, 1.0, 'O'},
    };
    Legend legend = standardLegend();
    // Three parts of the outgoing colour and one of the incoming, since 0.5 s of 2 s is a quarter
    // of the way.
    legend['q'] = {80, 160, 145, 255};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeMixer();
        auto outgoing = addPicture(c.outgoingHasFrame ? solidFrame(16, 9, outgoingColor) : nullptr);
        auto incoming = addPicture(c.incomingHasFrame ? solidFrame(16, 9, programColor) : nullptr);
        // The outgoing input has to be on Program before the fade starts, as the fade takes its
        // starting picture from there.
        mixer->setProgramInputID(outgoing->id());
        mixer->fade(incoming->id(), 2.0);
        scheduler.advance(c.seconds);
        // Removed while the fade runs and not before it, so the transition refers to an input that
        // is no longer there.
        if (c.removeOutgoing) mixer->removeInput(outgoing->id());
        // Calls the layer's function directly, because the choice to skip the transition is one of
        // its arguments.
        const Image picture = renderProgramImage(*mixer, mixer->programInputID(), c.skipTransition, 32, 18);
        EXPECT_EQ(rowsText(*render(picture, 32, 18), legend), repeated(std::string(32, c.expected), 18));
    }
}

TEST_F(ProgramImageTest, AProgramKeyShowsTheCanvasThroughAndAppliesToBothSidesOfADissolve) {
    // Both inputs carry a green screen on their left half.
    auto outgoing = addPicture(halves(32, 18, keyGreen, outgoingColor));
    auto incoming = addPicture(halves(32, 18, keyGreen, programColor));
    // The input's own crop and aspect mode do not apply under a key.
    mixer->setInputCrops({{incoming->id(), InputCrop{0.5, 0, 0, 0}}});
    mixer->setThumbnailAspectModes({{incoming->id(), ThumbnailAspectMode::original}});

    mixer->setProgramInputID(outgoing->id());
    keyProgram(incoming->id(), greenKey());
    EXPECT_EQ(rowsText(*render(renderProgramFrame(*mixer, RenderSize{32, 18}).image, 32, 18)),
              repeated(std::string(16, 'B') + std::string(16, 'P'), 18));

    makeMixer();
    outgoing = addPicture(halves(32, 18, keyGreen, outgoingColor));
    incoming = addPicture(halves(32, 18, keyGreen, programColor));
    mixer->setProgramInputID(outgoing->id());
    // Both inputs have green on the left. If only the incoming one were keyed, the outgoing one's
    // green would show at half strength there; B in the left half means both sides are keyed
    // before they are blended.
    keyProgram(incoming->id(), greenKey(), 2.0);
    scheduler.advance(1.0);
    EXPECT_EQ(rowsText(*render(renderProgramFrame(*mixer, RenderSize{32, 18}).image, 32, 18)),
              repeated(std::string(16, 'B') + std::string(16, 'h'), 18));
}

// The input, the crop and the aspect mode are the same in each case, so the differences come from
// the key alone. A key that is switched off still counts as present: it removes nothing, but the
// crop and the aspect mode no longer apply.
TEST_F(ProgramImageTest, ThePresenceOfAProgramKeyDecidesTheLayersGeometry) {
    auto input = addPicture(halves(32, 18, keyGreen, grey));
    const InputCrop rightHalf{0.5, 0, 0, 0};
    ChromaKeyConfig off = greenKey();
    off.isEnabled = false;
    const struct {
        const char* name;
        std::optional<ChromaKeyConfig> key;
        std::string row;
    } cases[] = {
        {"no key: the crop, then the aspect mode", std::nullopt, std::string(32, 'g')},
        {"a key that is off: the whole frame stretched", off, std::string(16, 'G') + std::string(16, 'g')},
        {"a key that is on: keyed, then stretched", greenKey(), std::string(16, '.') + std::string(16, 'g')},
    };
    const AnyInputSource wrapped(input);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the layer is rendered, without the black canvas under it, so the keyed part is
        // transparent and reads as a dot.
        const auto layer = programLayerImage(&wrapped, rightHalf, ThumbnailAspectMode::crop, c.key, 32, 18);
        ASSERT_TRUE(layer);
        EXPECT_EQ(rowsText(*render(*layer, 32, 18)), repeated(c.row, 18));
    }
    // Without an input there is no layer at all, which differs from a layer that is transparent.
    EXPECT_FALSE(programLayerImage(nullptr, {}, std::nullopt, std::nullopt, 32, 18));
}

// The column is as wide as 16:9 allows at the canvas height: 18 rows give 32 columns, which leaves
// 16 on each side of a canvas of 64. At 32 x 9 the column has 16, with 8 on each side.
TEST_F(ProgramImageTest, TheLayerIsA16by9ColumnInTheMiddleOrTheWholeWidthWhenStretched) {
    const struct {
        const char* name;
        CanvasMode canvas;
        int w, h;
        std::optional<ThumbnailAspectMode> mode;
        std::string row;
    } cases[] = {
        {"HD", CanvasMode::hd, 32, 18, std::nullopt, std::string(32, 'P')},
        {"2 x 4K", CanvasMode::dual4k, 64, 18, std::nullopt,
         std::string(16, 'B') + std::string(32, 'P') + std::string(16, 'B')},
        {"2 x 4K at standard resolution", CanvasMode::dual4k, 32, 9, ThumbnailAspectMode::original,
         std::string(8, 'B') + std::string(16, 'P') + std::string(8, 'B')},
        {"2 x 4K, stretched", CanvasMode::dual4k, 64, 18, ThumbnailAspectMode::stretch, std::string(64, 'P')},
        {"4K, stretched", CanvasMode::uhd, 32, 18, ThumbnailAspectMode::stretch, std::string(32, 'P')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeMixer();
        mixer->setCanvasMode(c.canvas);
        auto input = addSolid(programColor);
        // Cases without a mode leave the input's setting untouched, which tests the default.
        if (c.mode) mixer->setThumbnailAspectModes({{input->id(), *c.mode}});
        mixer->setProgramInputID(input->id());
        EXPECT_EQ(rowsText(*render(renderProgramFrame(*mixer, RenderSize{c.w, c.h}).image, c.w, c.h)),
                  repeated(c.row, c.h));
    }
}

TEST_F(ProgramImageTest, TheBackgroundLoopFillsThe2x4KCanvasUnderTheProgramLayerOnly) {
    if (!MediaFixtures::get().ok) GTEST_SKIP() << "ffmpeg could not make the fixtures";
    mixer->backgroundLoop().load(MediaFixtures::get().videoOnly);
    auto& player = static_cast<FfmpegMediaPlayer&>(*mixer->backgroundLoop().player());
    ASSERT_TRUE(waitUntilLoaded(scheduler, player));
    // Moves the loop half a second on, so that it has a decoded frame to show before the picture
    // is composed.
    advance(scheduler, player, 0.5);
    const FramePtr loopFrame = mixer->backgroundLoop().copyCurrentFrame();
    ASSERT_TRUE(loopFrame);
    Legend legend = standardLegend();
    // Decoding can shift a colour slightly, so the letter takes its value from the loop's own
    // frame and not from a constant.
    legend['L'] = pixelAt(*loopFrame, 160, 120);  // the clip is one grey all over

    auto keyed = addPicture(halves(32, 18, keyGreen, grey));
    // The show stays the same between calls apart from the canvas mode, so the last expectation
    // differs from the one before it only by the canvas.
    const auto picture = [&](CanvasMode canvas) {
        mixer->setCanvasMode(canvas);
        return rowsText(*render(renderProgramFrame(*mixer, RenderSize{64, 18}).image, 64, 18), legend);
    };
    EXPECT_EQ(picture(CanvasMode::dual4k), repeated(std::string(64, 'L'), 18)) << "no Program input";
    keyProgram(keyed->id(), greenKey());
    // The layer covers columns 16 to 48, and its left half is keyed out. The loop is therefore
    // seen in 0 to 32, the grey half in 32 to 48, and the loop again up to 64.
    EXPECT_EQ(picture(CanvasMode::dual4k),
              repeated(std::string(32, 'L') + std::string(16, 'g') + std::string(16, 'L'), 18))
        << "the loop shows beside the layer and through its keyed-out part";
    EXPECT_EQ(picture(CanvasMode::uhd), repeated(std::string(32, 'B') + std::string(16, 'g') + std::string(16, 'B'), 18))
        << "other canvases never draw the loop";
}

TEST_F(ProgramImageTest, AMediaFileOnProgramShowsItsPlayersPictureWithoutTakingIt) {
    if (!MediaFixtures::get().ok) GTEST_SKIP() << "ffmpeg could not make the fixtures";
    auto media = MediaFileInput::open(MediaFixtures::get().videoOnly, scheduler);
    auto& player = static_cast<FfmpegMediaPlayer&>(media->player());
    // The clip has to be loaded before it is played and the clock is moved, or there might be no
    // frame to show.
    ASSERT_TRUE(waitUntilLoaded(scheduler, player));
    media->play();
    advance(scheduler, player, 0.5);
    mixer->addInput(std::make_shared<AnyInputSource>(media));
    mixer->setProgramInputID(media->id());
    // Without a waiting frame the last check would say nothing about whether composing takes it.
    ASSERT_TRUE(media->hasNewFrameAtCurrentTime());

    // Looking at the current frame must not take it either, as this call also comes before the
    // final check.
    const FramePtr shown = media->currentFrame();
    ASSERT_TRUE(shown);
    Legend legend = standardLegend();
    legend['M'] = pixelAt(*shown, 160, 120);  // the clip is one grey all over
    // The 4:3 clip fills the 16:9 canvas.
    EXPECT_EQ(rowsText(*render(renderProgramFrame(*mixer, RenderSize{32, 18}).image, 32, 18), legend),
              repeated(std::string(32, 'M'), 18));
    EXPECT_TRUE(media->hasNewFrameAtCurrentTime()) << "a take waiting for this picture still sees it as new";
    media->pause();
}

TEST_F(ProgramImageTest, BoxesLieInSlotOrderWithTheirCropAndOnlyWhenTheyHaveAPicture) {
    auto program = addSolid(programColor);
    auto split = addPicture(halves(16, 6, previewColor, white));
    auto d1 = addSolid(dsk1Color);
    auto d2 = addSolid(dsk2Color);
    auto gone = addSolid(routedColor);
    auto silent = addPicture(nullptr);
    mixer->setProgramInputID(program->id());
    mixer->setThumbnailAspectModes({{split->id(), ThumbnailAspectMode::stretch}});
    // The id is noted before the removal, so that a slot can still point at an input that has left
    // the show.
    const QUuid goneID = gone->id();
    mixer->removeInput(goneID);

    const double third = 1.0 / 3;
    PictureInPictureList layout = {
        slot(split->id(), 0.125, third, 0.25, third),   // x 4..12, y 6..12: its right half, enlarged
        slot(d1->id(), 0.25, third, 0.25, third),       // x 8..16, above the first box
        slot(d2->id(), 0.75, third, 0.25, third, false),  // switched off
        slot(std::nullopt, 0.5, 0, 0.25, third),         // no input
        slot(goneID, 0.5, 2 * third, 0.25, third),       // its input left the show
        slot(silent->id(), 0.75, 0, 0.25, third),        // no picture yet
    };
    // With the left half cropped, the white right half fills the box. Without the crop columns 4
    // to 8 would show V in place of W, and the rest of the box is hidden by the second one.
    layout[0].cropLeft = 0.5;
    mixer->setPictureInPictures(layout);
    const Rows rows = rowsText(*render(renderProgramFrame(*mixer, RenderSize{32, 18}).image, 32, 18));
    // The box rows are 6 to 12, a third of 18. The other rows have to be plain Program, which also
    // shows that the four slots without a picture leave no trace, not even a black box.
    for (int y = 0; y < 18; ++y)
        EXPECT_EQ(rows[static_cast<std::size_t>(y)],
                  y >= 6 && y < 12 ? "PPPPWWWW11111111PPPPPPPPPPPPPPPP" : std::string(32, 'P'))
            << "row " << y;
}

TEST_F(ProgramImageTest, ABorderIsDrawnOverTheBoxAtItsSize) {
    auto program = addSolid(programColor);
    auto box = addSolid(previewColor);
    mixer->setProgramInputID(program->id());
    PictureInPictureConfig bordered = slot(box->id(), 0.25, 1.0 / 6, 0.5, 2.0 / 3);  // x 8..24, y 3..15
    bordered.showBorder = true;
    mixer->setPictureInPictures({bordered});
    FramePtr canvas = render(renderProgramFrame(*mixer, RenderSize{32, 18}).image, 32, 18);

    // The box is half of 32 columns and two thirds of 18 rows, so its border is drawn for 16 x 12
    // pixels.
    auto border = pipBorderImage(16, 12);
    ASSERT_TRUE(border);
    // The expected box is built without the mixer: the border over a plain frame of the same size.
    FramePtr expected = render(border->over(Image::fromFrame(solidFrame(16, 12, previewColor))), 16, 12);
    // A border that could not be seen would let the comparison below pass even if none were drawn.
    ASSERT_NE(pixelAt(*expected, 8, 1), previewColor) << "the border shows";
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 32; ++x) {
            const bool inside = x >= 8 && x < 24 && y >= 3 && y < 15;
            // Box pixels are compared with the expected box moved by 8 columns and 3 rows. Outside
            // it must be pure Program, so the border may not spill over the edge.
            ASSERT_EQ(pixelAt(*canvas, x, y), inside ? pixelAt(*expected, x - 8, y - 3) : programColor)
                << x << "," << y;
        }
}

// In a box transition the slots that stay are drawn first and the changed ones over them. Half-way
// the moved box lies on the staying one in columns 24 to 28, shown as d; once it has ended slot
// order counts again, and the staying box, in the later slot, covers the moved one there.
TEST_F(ProgramImageTest, ChangedBoxesCrossFadeFromTheSnapshotOverTheOnesThatStay) {
    auto program = addSolid(programColor);
    auto v = addSolid(previewColor);
    auto d1 = addSolid(dsk1Color);
    auto d2 = addSolid(dsk2Color);
    auto r = addSolid(routedColor);
    mixer->setProgramInputID(program->id());
    const double third = 1.0 / 3;
    const PictureInPictureList before = {
        slot(v->id(), 0, 0, 0.25, third),                 // stays
        slot(d1->id(), 0.25, 0, 0.25, third, false),      // comes in
        slot(d2->id(), 0.5, 0, 0.25, third),              // goes out
        slot(r->id(), 0, 2 * third, 0.25, third),         // moves right
        slot(v->id(), 0.625, 2 * third, 0.25, third),     // stays, under the moved box
    };
    // A copy, so the slots keep their ids and a difference in a slot is a change and not a new
    // box.
    PictureInPictureList after = before;
    after[1].isEnabled = true;
    after[2].isEnabled = false;
    // The centre 0.875 less half the width of 0.25 puts the left edge at 0.75, so the box goes
    // from columns 0 to 8 to columns 24 to 32.
    after[3].centerX = 0.875;
    mixer->setPictureInPictures(before);
    mixer->beginPIPTransition(after, 2.0);
    // The old layout is kept for as long as the transition runs; further down it must be gone
    // after two seconds.
    ASSERT_TRUE(mixer->pipTransitionOutgoingSnapshot());

    Legend legend = standardLegend();
    // The blended colours are written out for exactly half-way, so these letters fit only at one
    // second of the two.
    legend['a'] = {220, 110, 60, 255};   // P and DSK 1 colour, half each
    legend['b'] = {150, 130, 70, 255};   // P and DSK 2 colour
    legend['c'] = {210, 70, 170, 255};   // P and the moved box's colour
    legend['d'] = {120, 80, 230, 255};   // the staying box and the moved box's colour
    const auto picture = [&] {
        return rowsText(*render(renderProgramFrame(*mixer, RenderSize{32, 18}).image, 32, 18), legend);
    };
    // Boxes lie only in the top and bottom thirds, so the middle six rows must stay plain Program.
    const auto expect = [&](const std::string& top, const std::string& bottom) {
        Rows rows = repeated(top, 6);
        for (const auto& row : repeated(std::string(32, 'P'), 6)) rows.push_back(row);
        for (const auto& row : repeated(bottom, 6)) rows.push_back(row);
        return rows;
    };
    EXPECT_EQ(picture(), expect("VVVVVVVVPPPPPPPP22222222PPPPPPPP", "RRRRRRRRPPPPPPPPPPPPVVVVVVVVPPPP"))
        << "at the start: the old layout";
    scheduler.advance(1.0);
    // The moved box is drawn twice, fading out at its old place and in at its new one, each at
    // half strength; it does not slide across.
    EXPECT_EQ(picture(), expect("VVVVVVVVaaaaaaaabbbbbbbbPPPPPPPP", "ccccccccPPPPPPPPPPPPVVVVddddcccc"))
        << "half-way";
    scheduler.advance(1.0);
    EXPECT_FALSE(mixer->pipTransitionOutgoingSnapshot());
    EXPECT_EQ(picture(), expect("VVVVVVVV11111111PPPPPPPPPPPPPPPP", "PPPPPPPPPPPPPPPPPPPPVVVVVVVVRRRR"))
        << "at the end: the new layout, in slot order again";

    // Slots that the snapshot has and the list no longer has are not drawn.
    mixer->setPictureInPictures(before);
    // The list is cut to two slots while the transition runs. The box going out and both bottom
    // boxes disappear at once, although the snapshot still has them, and the one coming in goes on
    // fading.
    mixer->beginPIPTransition(after, 2.0);
    scheduler.advance(1.0);
    mixer->setPictureInPictures({after[0], after[1]});
    EXPECT_EQ(picture(), expect("VVVVVVVVaaaaaaaaPPPPPPPPPPPPPPPP", std::string(32, 'P')));
}

// Nothing is rendered here, so even the canvas of 7680 x 2160 costs no pixels; only the size and
// the extent of the composed image are compared.
TEST_F(ProgramImageTest, ProgramFrameSizeFollowsTheCanvasButNotThe2x4KOutputResolution) {
    const struct {
        CanvasMode canvas;
        Dual4KOutputResolution resolution;
        RenderSize expected;
    } cases[] = {
        {CanvasMode::hd, Dual4KOutputResolution::standard4K, {1920, 1080}},
        {CanvasMode::uhd, Dual4KOutputResolution::full2x4K, {3840, 2160}},
        {CanvasMode::dual4k, Dual4KOutputResolution::standard4K, {7680, 2160}},
        {CanvasMode::dual4k, Dual4KOutputResolution::full2x4K, {7680, 2160}},
    };
    for (const auto& c : cases) {
        mixer->setCanvasMode(c.canvas);
        mixer->setDual4KOutputResolution(c.resolution);
        const ProgramFrame frame = renderProgramFrame(*mixer);
        EXPECT_EQ(frame.size, c.expected) << toRaw(c.canvas).toStdString();
        EXPECT_EQ(frame.image.extent(), (ImageRect{0, 0, double(c.expected.width), double(c.expected.height)}));
    }
    // A size passed by the caller wins over the canvas mode, which is still 2 x 4K from the last
    // case.
    EXPECT_EQ(renderProgramFrame(*mixer, RenderSize{1280, 720}).size, (RenderSize{1280, 720}));
}

TEST_F(ProgramImageTest, IsoPictureUsesTheCropTheMixerKeeps) {
    auto input = addPicture(halves(8, 4, previewColor, white));
    // No image means that there is nothing to compose and the caller can use the input's frame as
    // it is.
    EXPECT_FALSE(renderISOImage(*mixer->input(input->id()), *mixer).image) << "uncropped: the raw frame is recorded";
    mixer->setInputCrop(InputCrop{0.5, 0, 0, 0}, input->id());
    const IsoPicture iso = renderISOImage(*mixer->input(input->id()), *mixer);
    ASSERT_TRUE(iso.image);
    EXPECT_EQ(iso.width, 8);
    EXPECT_EQ(iso.height, 4);
    // The picture keeps the input's 8 x 4 size. The half that is left is 4 columns wide, is not
    // enlarged and lies in the middle, with transparent columns on both sides.
    EXPECT_EQ(rowsText(*render(*iso.image, 8, 4)), repeated("..WWWW..", 4));
}

// The output clock composes on the main thread and renders on its render queue while
// the show moves on: the picture holds what it was composed from.
TEST_F(ProgramImageTest, APictureRendersWhatItWasComposedFromAfterTheShowHasMovedOn) {
    auto input = addSolid(programColor);
    auto box = addSolid(previewColor);
    mixer->setProgramInputID(input->id());
    mixer->setPictureInPictures({slot(box->id(), 0, 0, 0.25, 1.0 / 3)});
    // Composed but not rendered yet. From here on the image has to hold the frames it needs by
    // itself.
    const Image picture = renderProgramFrame(*mixer, RenderSize{32, 18}).image;

    // If the image read the input's current frame when it is rendered, this colour would appear in
    // place of P.
    input->deliver(solidFrame(16, 9, outgoingColor));
    mixer->setProgramInputID(std::nullopt);
    mixer->setPictureInPictures({});
    // The test's own references go as well, so that it does not keep the inputs alive by accident.
    input.reset();
    box.reset();
    makeMixer();  // the mixer and its inputs are gone

    Rows rows;
    // Rendered on another thread, as an output does. The join comes before the rows are read.
    std::thread([&] { rows = rowsText(*render(picture, 32, 18)); }).join();
    Rows expected = repeated("VVVVVVVV" + std::string(24, 'P'), 6);
    for (const auto& row : repeated(std::string(32, 'P'), 12)) expected.push_back(row);
    EXPECT_EQ(rows, expected);
}

// The frame of a busy show: a keyed dissolve between two inputs and five bordered,
// cropped boxes, rendered as one tile on one thread and in many tiles on several.
TEST_F(ProgramImageTest, TiledMultiThreadedRenderingOfABusyProgramMatchesOneThread) {
    // The colours change with both x and y, so a pixel taken from a wrong place or a seam between
    // tiles shows. The green field below the top third, in the middle half, gives the keys
    // something to remove.
    const auto gradient = [](int w, int h, int seed) {
        std::vector<std::vector<Px>> rows(static_cast<std::size_t>(h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool screen = x > w / 4 && x < 3 * w / 4 && y > h / 3;
                rows[static_cast<std::size_t>(y)].push_back(
                    screen ? Px{20, 230, 30, 255}
                           : Px{(x * 7 + seed * 40) % 256, (y * 11 + seed * 25) % 256, (x * y + seed) % 256, 255});
            }
        return makeFrame(rows);
    };
    // Odd sizes that do not fit the canvas, so scaling has to read between source pixels, where
    // tiles are most likely to disagree.
    auto a = addPicture(gradient(61, 37, 1));
    auto b = addPicture(gradient(53, 31, 2));
    PictureInPictureList layout;
    for (int i = 0; i < 5; ++i) {
        auto in = addPicture(gradient(40 + i, 23 + i, 3 + i));
        PictureInPictureConfig s = slot(in->id(), 0.03 + 0.19 * i, 0.05 + 0.1 * i, 0.21, 0.23);
        s.showBorder = true;
        s.cropLeft = 0.05 * i;
        s.cropBottom = 0.1;
        s.keying = greenKey();
        // Boxes 0, 2 and 4 are keyed and 1 and 3 are not, so both ways of drawing a box are in the
        // frame.
        s.keying.isEnabled = i % 2 == 0;
        layout.push_back(s);
        // The input has a crop of its own besides the crop of its box, so both are in the picture.
        mixer->setInputCrop(InputCrop{0.02, 0.03, 0.0, 0.1}, in->id());
    }
    mixer->setPictureInPictures(layout);
    mixer->setProgramInputID(a->id());
    ChromaKeyConfig key = greenKey();
    key.spillSuppression = 0.6;
    keyProgram(b->id(), key, 2.0);
    // Half-way through the fade of two seconds, so both inputs take part in each frame.
    scheduler.advance(1.0);

    // Tiles of 13 x 5 and 64 x 64 do not divide this size, so those at the right and bottom edges
    // are cut short.
    const int W = 197, H = 111;
    const Image picture = renderProgramFrame(*mixer, RenderSize{W, H}).image;
    RenderWorkerPool one(1);
    RenderOptions single;
    single.pool = &one;
    // A tile larger than the canvas makes the whole picture one piece of work.
    single.tileWidth = 4096;
    single.tileHeight = 4096;
    FramePtr reference = renderDirty(picture, W, H, single);
    // The smallest tile is a single pixel, which would show any result that depends on where a
    // tile begins.
    for (auto [tw, th] : {std::pair{0, 0}, {1, 1}, {13, 5}, {64, 64}}) {
        RenderOptions tiled;
        tiled.tileWidth = tw;
        tiled.tileHeight = th;
        FramePtr out = renderDirty(picture, W, H, tiled);
        // Rows are compared one by one over their visible bytes, since the stride may be longer
        // than W * 4 and the rest of a row is not picture. The match has to be exact, without a
        // tolerance.
        for (int y = 0; y < H; ++y)
            ASSERT_EQ(std::memcmp(out->data() + y * out->stride(), reference->data() + y * reference->stride(), W * 4), 0)
                << "tiles " << tw << "x" << th << " row " << y;
    }
}

// Recorders and streamers may compose boxes on their own threads: every thread gets the
// one cached border of a size and the same pixels.
TEST(PipBorderCache, ComposingAndRenderingBoxesOnSeveralThreadsAtOnceAgrees) {
    // The input gets its frame before it is wrapped and is only read afterwards, so the threads
    // can share it.
    const AnyInputSource input([] {
        auto in = std::make_shared<FakeFrameInput>();
        in->deliver(solidFrame(16, 9, previewColor));
        return in;
    }());
    // Sizes no other test draws, so the threads race to draw them first.
    const std::vector<std::pair<double, double>> sizes = {{37, 21}, {41, 23}, {43, 29}, {47, 31}, {53, 30}};
    PictureInPictureConfig bordered = slot(input.id(), 0, 0, 1, 1);
    bordered.showBorder = true;

    constexpr int threadCount = 6;
    // The outer vectors get their full size before the threads start, and each thread appends only
    // to its own element, so no lock is needed.
    std::vector<std::vector<const ImageNode*>> borders(threadCount);
    std::vector<std::vector<FramePtr>> pictures(threadCount);
    // A starting line: each thread counts itself in and waits for the others, so that they ask for
    // the same new border at nearly the same moment. Without it the first thread could be finished
    // before the last one starts.
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < threadCount) std::this_thread::yield();
            // The threads send their work to the same pool, so the tiles of several pictures are
            // in it together.
            RenderWorkerPool& pool = RenderWorkerPool::shared();
            RenderOptions o;
            o.pool = &pool;
            o.tileWidth = 8;
            o.tileHeight = 4;
            for (const auto& [w, h] : sizes) {
                // Only the address is kept, to compare later whether all threads were given the
                // same node.
                borders[static_cast<std::size_t>(t)].push_back(pipBorderImage(w, h)->node().get());
                // Box and input are uncropped and there is no aspect mode, so the solid colour
                // fills the box and only the border varies with the size.
                const auto box = pipImage(bordered, input, InputCrop{}, std::nullopt, w, h);
                pictures[static_cast<std::size_t>(t)].push_back(
                    renderDirty(*box, static_cast<int>(w), static_cast<int>(h), o));
            }
        });
    // After the joins the results can be read without a lock.
    for (auto& t : threads) t.join();

    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const auto& [w, h] = sizes[i];
        // Asked for again after the race: the same address in each thread's list means that one
        // border was kept and the others were not handed out. Index i fits because each thread
        // goes through the sizes in the same order.
        const ImageNode* cached = pipBorderImage(w, h)->node().get();
        // Composed here on one thread from the border and a plain frame, as the reference for the
        // pixels made during the race.
        const Image expected =
            pipBorderImage(w, h)->over(Image::fromFrame(solidFrame(static_cast<int>(w), static_cast<int>(h), previewColor)));
        FramePtr reference = renderDirty(expected, static_cast<int>(w), static_cast<int>(h));
        for (int t = 0; t < threadCount; ++t) {
            EXPECT_EQ(borders[static_cast<std::size_t>(t)][i], cached) << "thread " << t << " size " << w;
            const Frame& got = *pictures[static_cast<std::size_t>(t)][i];
            for (int y = 0; y < got.height(); ++y)
                ASSERT_EQ(std::memcmp(got.data() + y * got.stride(), reference->data() + y * reference->stride(),
                                      static_cast<std::size_t>(got.width()) * 4),
                          0)
                    << "thread " << t << " size " << w << " row " << y;
        }
    }
}
