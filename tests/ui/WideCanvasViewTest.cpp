/*
 * Checks where Program, the background loop and the picture-in-picture boxes land on the wide
 * canvas, and how a box fades when its slot changes. The geometry tests call plain functions with
 * tables of cases. The others fill a mixer with coloured cards, let a view or a PipLayerState
 * follow it, and compare pixels, opacities or log lines. Fades are stepped by advancing the
 * fixture's scheduler, and runPending() comes after a mixer change that starts a fade, so that
 * queued work is done before the checks.
 */
#include "core/ManualScheduler.h"
#include "mixer/MixerFakes.h"
#include "sources/BackgroundLoopPlayer.h"
#include "sources/StillImageInput.h"
#include "ui/views/CrossfadeInputView.h"
#include "ui/views/FrameView.h"
#include "ui/views/KeyedCrossfadeView.h"
#include "ui/views/PictureInPictureLayerView.h"
#include "ui/views/PictureInPictureOverlay.h"
#include "ui/views/PipOverlayGeometry.h"
#include "ui/views/PipLayerState.h"
#include "ui/views/PlayerPreviewView.h"
#include "ui/views/WideCanvasView.h"

#include <QImage>
#include <QStringList>
#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {

// The limit is inclusive and holds for each channel on its own: a difference of 8 in red, green
// and blue at once still passes. Alpha is not compared.
bool near(QColor a, QColor b, int tolerance = 8) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

class CanvasViews : public MixerFixture {
protected:
    CanvasViews() { FrameView::setOpenGLAllowed(false); }
    std::shared_ptr<StillImageInput> addCard(const QString& name, QColor colour) {
        return add(StillImageInput::colorCard(name, colour));
    }
    InputRef ref(const QString& name) { return mixer->input(id(name)); }
    // Slot `index` (0-based) showing `input` in a box of a quarter of the canvas.
    void placeSlot(std::size_t index, const QString& input, double cx, double cy, bool border) {
        // Edits a copy of the whole layout and hands it back in one call, so the other slots keep
        // their values. at() throws for an index past the last slot.
        auto layout = mixer->pictureInPictures();
        auto& slot = layout.at(index);
        slot.inputID = id(input);
        slot.isEnabled = true;
        slot.centerX = cx;
        slot.centerY = cy;
        slot.width = 0.25;
        slot.height = 0.25;
        slot.showBorder = border;
        mixer->setPictureInPictures(layout);
    }
};

} // namespace

// A keyed, cropped Program on a 3840 x 1080 canvas is 1080 * 16 / 9 = 1920 wide and starts at
// (3840 - 1920) / 2 = 960. Without keying, or with stretch, it takes the whole canvas.
TEST(WideCanvasGeometry, ProgramFrameAndLoop) {
    struct Case {
        QSizeF canvas;
        bool keyed;
        ThumbnailAspectMode mode;
        QRectF expected;
    };
    const Case cases[] = {
        {{1920, 1080}, false, ThumbnailAspectMode::crop, {0, 0, 1920, 1080}},
        {{3840, 1080}, false, ThumbnailAspectMode::crop, {0, 0, 3840, 1080}},
        {{3840, 1080}, true, ThumbnailAspectMode::crop, {960, 0, 1920, 1080}},
        {{3840, 1080}, true, ThumbnailAspectMode::stretch, {0, 0, 3840, 1080}},
        {{1920, 1080}, true, ThumbnailAspectMode::original, {0, 0, 1920, 1080}},
    };
    for (const Case& c : cases) EXPECT_EQ(wideCanvasProgramRect(c.canvas, c.keyed, c.mode), c.expected);
    EXPECT_TRUE(wideCanvasShowsLoop(CanvasMode::dual4k, true));
    EXPECT_FALSE(wideCanvasShowsLoop(CanvasMode::dual4k, false));
    EXPECT_FALSE(wideCanvasShowsLoop(CanvasMode::hd, true));
    EXPECT_FALSE(wideCanvasShowsLoop(CanvasMode::uhd, true));
}

// The picture is enlarged until the part left after cropping fills the 100 x 50 box. Its width is
// 100 / (1 - left - right) and its x is minus left times that width: half cut off the left gives
// 100 / 0.5 = 200 and x = -100. Height works the same way with top and bottom.
TEST(PipBoxGeometry, SlotCropFillsTheBox) {
    struct Case {
        double l, r, t, b;
        QRectF expected;
    };
    const Case cases[] = {
        {0, 0, 0, 0, {0, 0, 100, 50}},
        {0.5, 0, 0, 0, {-100, 0, 200, 50}},
        // A fifth cut off on the left: stretched by 1.25, its left fifth outside the box.
        {0.2, 0, 0, 0, {-25, 0, 125, 50}},
        {0, 0.5, 0, 0.5, {0, 0, 200, 100}},
        // Less than 1% left counts as 1%.
        {0.6, 0.6, 0, 0, {-(0.6 - 0.6) * 10000 / 2 + (100 - 10000) / 2.0, 0, 10000, 50}},
    };
    // In the last case the crops add up to 1.2, so the 1% floor sets the width, 100 / 0.01 =
    // 10000, and the equal crops centre it at (100 - 10000) / 2 = -4950.
    for (const Case& c : cases) {
        PictureInPictureConfig slot;
        slot.cropLeft = c.l;
        slot.cropRight = c.r;
        slot.cropTop = c.t;
        slot.cropBottom = c.b;
        EXPECT_EQ(pipContentRect(slot, QSizeF(100, 50)), c.expected) << c.l << " " << c.r;
    }
}

TEST_F(CanvasViews, SecondSlotDescriptionForTheLog) {
    addCard("Cam", Qt::red);
    PictureInPictureConfig withCam;
    withCam.inputID = id("Cam");
    PictureInPictureConfig stranger;
    stranger.inputID = QUuid("{abcdef12-0000-0000-0000-000000000000}");
    const PictureInPictureConfig empty;
    // Only the slot at index 1 counts: if it is missing or empty the text is "nil", whatever the
    // first slot holds. An input the mixer does not know shows as a question mark and the first
    // four digits of its id in capitals.
    EXPECT_EQ(PipLayerState::describeSecondSlot({}, *mixer), "nil");
    EXPECT_EQ(PipLayerState::describeSecondSlot({withCam}, *mixer), "nil");
    EXPECT_EQ(PipLayerState::describeSecondSlot({empty, empty}, *mixer), "nil");
    EXPECT_EQ(PipLayerState::describeSecondSlot({empty, withCam}, *mixer), "Cam");
    EXPECT_EQ(PipLayerState::describeSecondSlot({empty, stranger}, *mixer), "?ABCD");
}

TEST_F(CanvasViews, PipTransitionFadesOnlyTheChangingSlot) {
    addCard("Cam", Qt::red);
    addCard("Guest", Qt::blue);
    PipLayerState state(*mixer, scheduler);
    QStringList lines;
    state.setLogObserver([&](const QString& l) { lines << l; });
    // No view is involved here, so the test itself passes the mixer's two signals on to the state.
    // Both must be connected before showPIP(), or the fade would not start.
    QObject::connect(mixer.get(), &MixerState::pictureInPicturesChanged, [&] { state.pictureInPicturesChanged(); });
    QObject::connect(mixer.get(), &MixerState::pipTransitionStartTimeChanged, [&] { state.transitionStartChanged(); });
    state.appear();
    EXPECT_EQ(lines.value(0), "PIPLayer onAppear: outgoingSnapshot.pip2=nil");
    EXPECT_EQ(state.outgoingSnapshot(), mixer->pictureInPictures());

    // The layout that has to fade out, so it is copied before showPIP() changes the slots.
    // showPIP() counts slots from 1: slot 3 is index 2 in the transitioning set.
    const auto before = mixer->pictureInPictures();
    mixer->showPIP(3, id("Guest"), 1.5);
    scheduler.runPending();
    EXPECT_EQ(lines.value(1), "PIPLayer onChange(pictureInPictures): SKIPPED (mid-transition), live.pip2=nil");
    EXPECT_EQ(lines.value(2), "PIPLayer onChange(pipTransitionStartTime): FADE START outgoingSnapshot.pip2=nil "
                              "incoming.live.pip2=nil");
    EXPECT_EQ(state.outgoingSnapshot(), before);
    EXPECT_EQ(state.transitionGeneration(), 1);
    const auto& T = mixer->pipTransitioningIndices();
    ASSERT_EQ(T, (SlotIndexSet{2}));
    EXPECT_EQ(state.outgoingBoxOpacity(2, T), 1.0);
    EXPECT_EQ(state.liveBoxOpacity(2, T), 0.0);
    // Half of the 1.5 s fade, so both opacities are 0.5. Slots outside the set stay fully live,
    // and their outgoing boxes stay at 0.
    scheduler.advance(0.75);
    EXPECT_NEAR(state.outgoingBoxOpacity(2, T), 0.5, 1e-9);
    EXPECT_NEAR(state.liveBoxOpacity(2, T), 0.5, 1e-9);
    for (std::size_t i : {0u, 1u, 3u, 4u}) {
        EXPECT_EQ(state.liveBoxOpacity(i, T), 1.0) << i;
        EXPECT_EQ(state.outgoingBoxOpacity(i, T), 0.0) << i;
    }
    // The operator drags slot 1 meanwhile: the live slots change, the snapshot stays.
    auto dragged = mixer->pictureInPictures();
    dragged[0].centerX = 0.3;
    mixer->setPictureInPictures(dragged);
    EXPECT_TRUE(lines.last().startsWith("PIPLayer onChange(pictureInPictures): SKIPPED"));
    EXPECT_EQ(state.outgoingSnapshot(), before);
    // 0.75 + 0.75 s completes the 1.5 s fade and also makes the delayed block due.
    scheduler.advance(0.75);
    EXPECT_EQ(state.outgoingOpacity(), 0.0);
    EXPECT_EQ(state.incomingOpacity(), 1.0);
    // The delayed block brings the snapshot back to the live slots.
    EXPECT_EQ(state.outgoingSnapshot(), mixer->pictureInPictures());
}

TEST_F(CanvasViews, ANewerPipTransitionReplacesTheRunningOne) {
    addCard("Cam", Qt::red);
    addCard("Guest", Qt::blue);
    PipLayerState state(*mixer, scheduler);
    QObject::connect(mixer.get(), &MixerState::pictureInPicturesChanged, [&] { state.pictureInPicturesChanged(); });
    QObject::connect(mixer.get(), &MixerState::pipTransitionStartTimeChanged, [&] { state.transitionStartChanged(); });
    state.appear();
    mixer->showPIP(2, id("Cam"), 1.5);
    scheduler.runPending();
    scheduler.advance(0.5);
    const auto secondOutgoing = mixer->pictureInPictures();
    // This fade starts at 0.5 s and lasts 2.0 s. At 1.5 s the first fade's delayed block falls due
    // while this one is at 1.0 / 2.0 = 0.5, and at 2.5 s this one is complete. Its snapshot is the
    // layout just before this call, with Cam already in slot 2.
    mixer->showPIP(4, id("Guest"), 2.0);
    scheduler.runPending();
    EXPECT_EQ(state.transitionGeneration(), 2);
    EXPECT_EQ(state.outgoingSnapshot(), secondOutgoing);
    EXPECT_EQ(state.outgoingOpacity(), 1.0);
    // The first fade's delayed block (at 1.5 s) changes nothing.
    scheduler.advance(1.0);
    EXPECT_EQ(state.outgoingSnapshot(), secondOutgoing);
    EXPECT_NEAR(state.outgoingOpacity(), 0.5, 1e-9);
    scheduler.advance(1.0);
    EXPECT_EQ(state.outgoingSnapshot(), mixer->pictureInPictures());
}

TEST_F(CanvasViews, HdCanvasShowsProgramAndBoxesWithBorders) {
    addCard("Cam", Qt::red);
    addCard("Guest", Qt::blue);
    // With a loop loaded, the missing loop view below can only come from the canvas mode and not
    // from an empty player.
    mixer->backgroundLoop().load(QStringLiteral("/nonexistent/loop.mov"));
    placeSlot(0, "Guest", 0.75, 0.25, true);
    WideCanvasView canvas(*mixer, scheduler, ref("Cam"), true);
    canvas.resize(320, 180);
    canvas.show();
    EXPECT_EQ(canvas.loopView(), nullptr) << "no loop on the HD canvas";
    ASSERT_NE(canvas.crossfadeView(), nullptr);
    EXPECT_EQ(canvas.keyedView(), nullptr);
    const QImage shot = canvas.grab().toImage();
    EXPECT_TRUE(near(shot.pixelColor(80, 120), Qt::red));
    // The box: 80 x 45 around (240, 45).
    EXPECT_TRUE(near(shot.pixelColor(240, 45), Qt::blue));
    // Its border: white at 70 % over blue.
    const QColor edge = shot.pixelColor(201, 45);
    // White at 70% over blue has red and green near 0.7 * 255 = 178, where plain blue has 0. The
    // box starts at 240 - 40 = 200, so x = 201 lies on its border.
    EXPECT_GT(edge.red(), 150);
    EXPECT_GT(edge.green(), 150);
    // A disabled slot shows nothing.
    EXPECT_TRUE(near(shot.pixelColor(40, 20), Qt::red));
}

TEST_F(CanvasViews, Dual4kCanvasShowsTheLoopAndA16By9Program) {
    addCard("Cam", Qt::red);
    mixer->setCanvasMode(CanvasMode::dual4k);
    WideCanvasView canvas(*mixer, scheduler, ref("Cam"), true);
    canvas.resize(640, 180);
    canvas.show();
    EXPECT_EQ(canvas.loopView(), nullptr) << "no loop loaded";
    QImage shot = canvas.grab().toImage();
    // The 640 x 180 canvas is 32:9, so the 16:9 Program is 320 wide and spans x = 160 to 480. The
    // point at 20 lies outside it, the one at 320 in its middle.
    EXPECT_TRUE(near(shot.pixelColor(20, 90), Qt::black));
    EXPECT_TRUE(near(shot.pixelColor(320, 90), Qt::red));
    mixer->backgroundLoop().load(QStringLiteral("/nonexistent/loop.mov"));
    ASSERT_NE(canvas.loopView(), nullptr);
    EXPECT_EQ(canvas.loopView()->geometry(), canvas.rect());
    EXPECT_EQ(canvas.loopView()->layer().gravity(), VideoGravity::resizeAspectFill);
    mixer->backgroundLoop().clear();
    EXPECT_EQ(canvas.loopView(), nullptr);
    // A stretched Program input spans the whole width.
    mixer->setThumbnailAspectModes({{id("Cam"), ThumbnailAspectMode::stretch}});
    shot = canvas.grab().toImage();
    EXPECT_TRUE(near(shot.pixelColor(20, 90), Qt::red));
}

TEST_F(CanvasViews, ProgramKeyingSwapsInTheKeyedLayer) {
    addCard("Cam", Qt::red);
    addCard("Other", Qt::blue);
    mixer->setProgramInputID(id("Cam"));
    mixer->setPreviewInputID(id("Other"));
    mixer->setCanvasMode(CanvasMode::dual4k);
    WideCanvasView canvas(*mixer, scheduler, ref("Cam"), true);
    canvas.resize(640, 180);
    canvas.show();
    ASSERT_NE(canvas.crossfadeView(), nullptr);
    ChromaKeyConfig key;
    key.isEnabled = true;
    // Keying comes with a scene recall; a take clears it again.
    const QUuid sceneId = mixer->addScene(QStringLiteral("Keyed"));
    // A copy of the scene list: the edits reach the mixer only through setScenes(), which
    // therefore has to come before the recall.
    auto scenes = mixer->scenes();
    for (auto& s : scenes)
        if (s.id == sceneId) {
            s.inputID = id("Cam");
            s.keying = key;
        }
    mixer->setScenes(scenes);
    mixer->recallScene(sceneId);
    scheduler.runPending();
    ASSERT_TRUE(mixer->programKeying());
    ASSERT_NE(canvas.keyedView(), nullptr);
    EXPECT_EQ(canvas.crossfadeView(), nullptr);
    // The height of 180 gives 180 * 16 / 9 = 320.
    EXPECT_EQ(canvas.keyedView()->width(), 320) << "a 16:9 area of the 32:9 canvas";
    mixer->cut();
    EXPECT_EQ(canvas.keyedView(), nullptr);
    EXPECT_NE(canvas.crossfadeView(), nullptr);
}

TEST_F(CanvasViews, PipLayerBoxesFollowTheSlotsAndFade) {
    addCard("Cam", Qt::red);
    addCard("Guest", Qt::blue);
    PictureInPictureLayerView layer(*mixer, scheduler, ref("Cam"));
    layer.resize(320, 180);
    layer.show();
    ASSERT_EQ(layer.liveBoxes().size(), mixer->pictureInPictures().size());
    ASSERT_EQ(layer.outgoingBoxes().size(), mixer->pictureInPictures().size());
    for (auto* box : layer.outgoingBoxes()) {
        // Outgoing boxes must let the mouse through so that they do not take events meant for the
        // live ones, and outside a fade they are invisible.
        EXPECT_TRUE(box->testAttribute(Qt::WA_TransparentForMouseEvents));
        EXPECT_EQ(PictureInPictureLayerView::boxOpacity(box), 0.0);
    }
    mixer->showPIP(1, id("Guest"), 1.0);
    scheduler.runPending();
    // Half of the 1.0 s fade. Slot 1 is index 0; index 1 takes no part and stays at 1.0. The next
    // advance reaches 1.5 s, past the end.
    scheduler.advance(0.5);
    EXPECT_NEAR(PictureInPictureLayerView::boxOpacity(layer.liveBoxes()[0]), 0.5, 0.02);
    EXPECT_NEAR(PictureInPictureLayerView::boxOpacity(layer.outgoingBoxes()[0]), 0.5, 0.02);
    EXPECT_EQ(PictureInPictureLayerView::boxOpacity(layer.liveBoxes()[1]), 1.0);
    scheduler.advance(1.0);
    EXPECT_EQ(PictureInPictureLayerView::boxOpacity(layer.liveBoxes()[0]), 1.0);
    EXPECT_EQ(PictureInPictureLayerView::boxOpacity(layer.outgoingBoxes()[0]), 0.0);
    auto* box = dynamic_cast<PictureInPictureOverlay*>(layer.liveBoxes()[0]);
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->boxRect().isEmpty());
}
