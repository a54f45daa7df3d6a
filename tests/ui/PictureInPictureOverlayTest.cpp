/*
 * Checks picture-in-picture boxes over a Program canvas, from plain geometry up to drags, keying
 * and fades seen in rendered pixels. The fixture tests write slot settings to the mixer, let a
 * canvas built on that mixer react, and read back the stored settings, the box's state or a
 * screenshot. Mixer, canvas and boxes share one manual scheduler, which the tests advance by hand.
 * Keyed pictures are rendered on a queue of their own and published through that scheduler, so a
 * test first waits for the queue and then runs the pending work.
 */
#include "UiTestSupport.h"
#include "core/ManualScheduler.h"
#include "mixer/MixerFakes.h"
#include "render/ChromaKeyedFrameRenderer.h"
#include "sources/MissingSourceInput.h"
#include "sources/StillImageInput.h"
#include "ui/views/FrameView.h"
#include "ui/views/PictureInPictureLayerView.h"
#include "ui/views/PictureInPictureOverlay.h"
#include "ui/views/PipOverlayGeometry.h"
#include "ui/views/WideCanvasView.h"

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <gtest/gtest.h>

#include <future>

using namespace kalmo;
using namespace kalmo::test;

namespace {

// A Program canvas of 320 x 180 with a red Program input and slot 1 (0-based 0) showing
// a card, centred at (0.5, 0.5) and a quarter of the canvas in size.
class PipOverlays : public MixerFixture {
protected:
    // The OpenGL switch is static, not part of one view, so it is set before a test builds its
    // canvas; nothing here turns it back on.
    PipOverlays() {
        FrameView::setOpenGLAllowed(false);
        program = add(StillImageInput::colorCard(QStringLiteral("Program"), Qt::red));
        guest = add(StillImageInput::colorCard(QStringLiteral("Guest"), Qt::blue));
    }
    // Looks the input up by name, so it must have been added first. The layout is a copy: nothing
    // reaches the mixer until it is set back. Keying is left as it was, so a slot placed again
    // keeps its earlier key settings. On the 320 x 180 canvas a quarter is 80 x 45 pixels.
    void placeSlot(std::size_t index, const QString& input, bool enabled = true) {
        auto layout = mixer->pictureInPictures();
        auto& slot = layout.at(index);
        slot.inputID = id(input);
        slot.isEnabled = enabled;
        slot.centerX = 0.5;
        slot.centerY = 0.5;
        slot.width = 0.25;
        slot.height = 0.25;
        slot.showBorder = false;
        mixer->setPictureInPictures(layout);
    }
    void edit(std::size_t index, const std::function<void(PictureInPictureConfig&)>& change) {
        auto layout = mixer->pictureInPictures();
        change(layout.at(index));
        mixer->setPictureInPictures(layout);
    }
    // The view is built on the fixture's mixer and scheduler; the caller's pointer lets it die at
    // the end of the test body, before they do. At this size 0.1 of the canvas is 32 pixels across
    // and 18 down.
    std::unique_ptr<WideCanvasView> canvas() {
        auto view = std::make_unique<WideCanvasView>(*mixer, scheduler, mixer->input(id("Program")), true);
        view->resize(320, 180);
        view->show();
        return view;
    }
    // Null when the live box at that place is of another type.
    static PictureInPictureOverlay* box(WideCanvasView& view, std::size_t i) {
        return dynamic_cast<PictureInPictureOverlay*>(view.pipLayer()->liveBoxes().at(i));
    }
    // The widget under a canvas point, as the mouse finds it.
    static QWidget* under(WideCanvasView& view, QPoint p) { return view.childAt(p); }
    // The mouse at a canvas point, told to the box (which moves under it).
    static void press(WideCanvasView& view, QWidget* box, QPoint p) {
        QTest::mousePress(box, Qt::LeftButton, {}, box->mapFrom(&view, p));
    }
    // The canvas point is mapped anew for every event: (160, 90) is (40, 22) inside a box at (120,
    // 68), but something else once the box has moved.
    static void move(WideCanvasView& view, QWidget* box, QPoint p) { QTest::mouseMove(box, box->mapFrom(&view, p)); }
    static void release(WideCanvasView& view, QWidget* box, QPoint p) {
        QTest::mouseRelease(box, Qt::LeftButton, {}, box->mapFrom(&view, p));
    }
    QPointF center(std::size_t i) const {
        const auto& s = mixer->pictureInPictures().at(i);
        return {s.centerX, s.centerY};
    }

    std::shared_ptr<StillImageInput> program;
    std::shared_ptr<StillImageInput> guest;
};

} // namespace

TEST(PipOverlayGeometry, DragMovesTheCentreWithinTheCanvas) {
    struct Case {
        QPointF start;
        QPointF translation;
        QSizeF canvas;
        std::optional<QPointF> expected;
    };
    // The translation is in canvas points and is divided by the canvas size: 32 / 320 adds 0.1 and
    // -18 / 180 takes 0.1 away, so (0.5, 0.5) becomes (0.6, 0.4). A canvas without width or height
    // has no such fraction, hence no result.
    const Case cases[] = {
        {{0.8, 0.8}, {0, 0}, {320, 180}, QPointF(0.8, 0.8)},
        {{0.5, 0.5}, {32, -18}, {320, 180}, QPointF(0.6, 0.4)},
        // Right by half the canvas from 0.8: the centre stops at the edge; y on its own.
        {{0.8, 0.8}, {160, 9}, {320, 180}, QPointF(1.0, 0.85)},
        {{0.2, 0.1}, {-320, -180}, {320, 180}, QPointF(0.0, 0.0)},
        {{0.5, 0.5}, {10, 10}, {0, 180}, std::nullopt},
        {{0.5, 0.5}, {10, 10}, {320, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = pipDraggedCenter(c.start, c.translation, c.canvas);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.translation.x();
        if (got) {
            EXPECT_NEAR(got->x(), c.expected->x(), 1e-12) << c.translation.x();
            EXPECT_NEAR(got->y(), c.expected->y(), 1e-12) << c.translation.y();
        }
    }
}

TEST(PipOverlayGeometry, BoxAroundItsCentre) {
    // The size is a fraction of the canvas too: 0.28 of 1000 x 500 is 280 x 140. Around the centre
    // (800, 400) that starts at (660, 330); around (1000, 0) it starts at (860, -70), because the
    // centre is kept on the canvas, not the whole box.
    PictureInPictureConfig slot;
    slot.centerX = 0.8;
    slot.centerY = 0.8;
    slot.width = 0.28;
    slot.height = 0.28;
    EXPECT_EQ(pipBoxRect(slot, {1000, 500}), QRectF(660, 330, 280, 140));
    slot.centerX = 1.0;
    slot.centerY = 0.0;
    EXPECT_EQ(pipBoxRect(slot, {1000, 500}), QRectF(860, -70, 280, 140)) << "half outside at the edge";
    // In whole pixels the size follows the slot's size alone, wherever the box is.
    slot.width = 0.25;
    slot.height = 0.25;
    // These centres put the top edge between pixels, at 67.5 for 0.5 and 67.68 for 0.501. Rounding
    // both edges outwards would give 46 rows for the second (67 to 113) instead of 45, and the box
    // would change size during a drag.
    for (double cy : {0.5, 0.501, 0.503, 0.75, 0.9999}) {
        slot.centerY = cy;
        EXPECT_EQ(pipBoxPixels(slot, {320, 180}).size(), QSize(80, 45)) << cy;
    }
}

TEST_F(PipOverlays, DraggingTheBoxMovesItsCentre) {
    placeSlot(0, "Guest");
    auto view = canvas();
    PictureInPictureOverlay* b = box(*view, 0);
    ASSERT_TRUE(b && b->isBoxVisible());
    // The exact top is 90 - 22.5 = 67.5, which becomes 68 in whole pixels.
    EXPECT_EQ(b->boxRect(), QRect(120, 68, 80, 45));
    // The mouse finds the box over it, and the Program picture elsewhere.
    EXPECT_EQ(under(*view, QPoint(160, 90)), b);
    EXPECT_NE(under(*view, QPoint(20, 20)), b);

    QSignalSpy writes(mixer.get(), &MixerState::pictureInPicturesChanged);
    press(*view, b, QPoint(160, 90));
    // Closer than 2 points: no drag yet.
    move(*view, b, QPoint(161, 91));
    EXPECT_EQ(writes.count(), 0);
    EXPECT_FALSE(b->dragStartCenter());
    // Counted from the press, not from the point where the drag began: 32 / 320 and 18 / 180 add
    // 0.1 to each coordinate. Counting from (161, 91) would give less.
    move(*view, b, QPoint(192, 108));
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(b->dragStartCenter(), QPointF(0.5, 0.5));
    EXPECT_NEAR(center(0).x(), 0.6, 1e-9);
    EXPECT_NEAR(center(0).y(), 0.6, 1e-9);
    // Later moves count from the start of the drag, and stop at the canvas's edge.
    move(*view, b, QPoint(400, 90));
    // 240 / 320 would take x to 1.25, so it stops at 1. The y is back at 0.5 although the last
    // move had put it at 0.6, which shows that moves do not add up.
    EXPECT_EQ(center(0), QPointF(1.0, 0.5));
    EXPECT_NEAR(b->boxRect().center().x(), 320, 1) << "half the box lies outside";
    release(*view, b, QPoint(400, 90));
    EXPECT_FALSE(b->dragStartCenter());
    EXPECT_EQ(mixer->pipTransitionStartTime(), std::nullopt) << "no PIP fade";
    // Only the centre changed.
    EXPECT_EQ(mixer->pictureInPictures()[0].width, 0.25);
    EXPECT_EQ(mixer->pictureInPictures()[0].height, 0.25);
}

TEST_F(PipOverlays, HiddenBoxesAndFrozenCopiesTakeNoMouse) {
    placeSlot(0, "Guest", false);
    auto view = canvas();
    PictureInPictureOverlay* b = box(*view, 0);
    EXPECT_FALSE(b->isBoxVisible());
    EXPECT_TRUE(b->boxRect().isEmpty());
    EXPECT_NE(under(*view, QPoint(160, 90)), b);
    // A source that left the show: no box either.
    edit(0, [&](PictureInPictureConfig& s) { s.isEnabled = true; });
    // Shows that the mouse does find the box here once the slot is on, so the checks for its
    // absence above and below mean something.
    EXPECT_EQ(under(*view, QPoint(160, 90)), b);
    mixer->removeInput(id("Guest"));
    EXPECT_FALSE(b->isBoxVisible());
    EXPECT_NE(under(*view, QPoint(160, 90)), b);

    // A box of the outgoing layout draws the same way but never writes.
    PictureInPictureOverlay frozen(*mixer, scheduler, std::nullopt);
    frozen.setCanvasSize({320, 180});
    placeSlot(1, "Program");
    frozen.setSlot(mixer->pictureInPictures()[1]);
    EXPECT_TRUE(frozen.isBoxVisible());
    EXPECT_TRUE(frozen.testAttribute(Qt::WA_TransparentForMouseEvents));
    const auto before = mixer->pictureInPictures();
    // Called directly, since the mouse passes through this box: the drag code itself must leave
    // the mixer alone.
    frozen.dragChanged({50, 50});
    EXPECT_EQ(mixer->pictureInPictures(), before);
}

TEST_F(PipOverlays, TurningASlotOnShowsItAtOnceAndTraces) {
    placeSlot(0, "Guest", false);
    auto view = canvas();
    PictureInPictureOverlay* b = box(*view, 0);
    QStringList lines;
    b->setDiagnosticObserver([&](const QString& l) { lines << l; });
    const QString id = mixer->pictureInPictures()[0].id.toString(QUuid::WithoutBraces).toUpper();
    edit(0, [](PictureInPictureConfig& s) { s.isEnabled = true; });
    EXPECT_TRUE(b->isBoxVisible());
    edit(0, [](PictureInPictureConfig& s) { s.isEnabled = false; });
    mixer->removeInput(this->id("Guest"));
    edit(0, [](PictureInPictureConfig& s) { s.isEnabled = true; });
    // Three lines for three switches: removing the input while the slot is off adds none. The last
    // line tells the setting from its effect, since the slot is on but has no source to show.
    EXPECT_EQ(lines, (QStringList{"🎬 PIP slot " + id + " config.isEnabled false -> true, isVisible now=true",
                                  "🎬 PIP slot " + id + " config.isEnabled true -> false, isVisible now=false",
                                  "🎬 PIP slot " + id + " config.isEnabled false -> true, isVisible now=false"}));
}

TEST_F(PipOverlays, KeyedRefreshRunsOnlyWhileOnKeyedAndWithASource) {
    placeSlot(0, "Guest");
    auto view = canvas();
    PictureInPictureOverlay* b = box(*view, 0);
    ChromaKeyedFrameRenderer& renderer = b->keyedRenderer();
    EXPECT_FALSE(b->isKeyedPreviewRunning());
    EXPECT_FALSE(b->showsKeyedPicture());

    edit(0, [](PictureInPictureConfig& s) { s.keying.isEnabled = true; });
    EXPECT_TRUE(b->isKeyedPreviewRunning());
    EXPECT_TRUE(b->showsKeyedPicture());
    // A copy of the handle, so the old timer can still be asked about after the renderer has taken
    // a new one.
    const TimerHandle first = renderer.timer();
    // A key change replaces the timer; the old one never fires again.
    edit(0, [](PictureInPictureConfig& s) { s.keying.tolerance = 0.4; });
    EXPECT_TRUE(b->isKeyedPreviewRunning());
    EXPECT_FALSE(first.isActive());
    // A drag changes nothing the refresh depends on: the timer stays.
    const TimerHandle second = renderer.timer();
    b->dragChanged({10, 0});
    EXPECT_TRUE(second.isActive());

    struct Step {
        const char* what;
        std::function<void()> change;
        bool running;
    };
    // The steps build on each other: each condition is broken alone and restored before the next
    // one. Removing Guest comes last because no later step could bring it back.
    const Step steps[] = {
        {"key off", [&] { edit(0, [](PictureInPictureConfig& s) { s.keying.isEnabled = false; }); }, false},
        {"key on", [&] { edit(0, [](PictureInPictureConfig& s) { s.keying.isEnabled = true; }); }, true},
        {"slot off", [&] { edit(0, [](PictureInPictureConfig& s) { s.isEnabled = false; }); }, false},
        {"slot on", [&] { edit(0, [](PictureInPictureConfig& s) { s.isEnabled = true; }); }, true},
        {"no source", [&] { edit(0, [](PictureInPictureConfig& s) { s.inputID.reset(); }); }, false},
        {"a source", [&] { edit(0, [&](PictureInPictureConfig& s) { s.inputID = id("Guest"); }); }, true},
        {"source removed", [&] { mixer->removeInput(id("Guest")); }, false},
    };
    for (const Step& s : steps) {
        s.change();
        EXPECT_EQ(b->isKeyedPreviewRunning(), s.running) << s.what;
    }
    placeSlot(0, "Program");
    edit(0, [](PictureInPictureConfig& s) { s.keying.isEnabled = true; });
    EXPECT_TRUE(b->isKeyedPreviewRunning());
    view->hide();
    EXPECT_FALSE(b->isKeyedPreviewRunning()) << "off screen nothing refreshes";
}

TEST_F(PipOverlays, KeyedSlotShowsTheProgramWhereTheKeyColourWas) {
    // A card half green (left) and half white (right), keyed green over red Program.
    QImage card(320, 180, QImage::Format_RGB32);
    card.fill(Qt::green);
    {
        // The inner scope ends the painter before the card is handed to the input.
        QPainter p(&card);
        p.fillRect(160, 0, 160, 180, Qt::white);
    }
    add(std::make_shared<StillImageInput>(QStringLiteral("Presenter"), card));
    placeSlot(0, "Presenter");
    edit(0, [](PictureInPictureConfig& s) {
        s.keying.isEnabled = true;
        s.width = 0.5;
        s.height = 0.5;
    });
    auto view = canvas();
    PictureInPictureOverlay* b = box(*view, 0);
    // The first keyed picture is asked for at once; it comes back on the main thread.
    b->keyedRenderer().waitUntilIdle();
    scheduler.runPending();
    ASSERT_TRUE(b->keyedRenderer().image());
    const QImage shot = settledShot(*view);
    // Box: 160 x 90 around the centre; its left half was green.
    EXPECT_TRUE(nearColour(shot.pixelColor(110, 90), Qt::red)) << "the key colour is gone: Program shows through";
    EXPECT_TRUE(nearColour(shot.pixelColor(210, 90), Qt::white)) << "the rest stays";
    EXPECT_TRUE(nearColour(shot.pixelColor(20, 20), Qt::red));
    // Advancing time refreshes the picture twelve times a second.
    int pictures = 0;
    QObject::connect(&b->keyedRenderer(), &ChromaKeyedFrameRenderer::imageChanged, [&] { ++pictures; });
    // Each refresh is finished and published before time moves on, so twelve steps of a twelfth of
    // a second must give exactly twelve pictures.
    for (int i = 0; i < 12; ++i) {
        scheduler.advance(1.0 / 12.0);
        b->keyedRenderer().waitUntilIdle();
        scheduler.runPending();
    }
    EXPECT_EQ(pictures, 12);
}

TEST_F(PipOverlays, AFadingBoxIsDrawnInItsPlace) {
    auto view = canvas();
    placeSlot(0, "Guest", false);
    // Slots are counted from 1 here, so this is the slot placed at index 0. The fade takes 1.0
    // second: at 0.5 red and blue are each near 128, and the later advance to 1.1 is past its end.
    mixer->showPIP(1, id("Guest"), 1.0);
    scheduler.runPending();
    scheduler.advance(0.5);
    const QImage shot = settledShot(*view);
    // Half-way: blue over red, in the box (120, 68, 80, 45) and nowhere else.
    const QColor mid = shot.pixelColor(160, 90);
    EXPECT_NEAR(mid.red(), 128, 20);
    EXPECT_NEAR(mid.blue(), 128, 20);
    for (QPoint elsewhere : {QPoint(30, 30), QPoint(100, 60), QPoint(300, 170)})
        EXPECT_TRUE(nearColour(shot.pixelColor(elsewhere), Qt::red)) << elsewhere.x() << "," << elsewhere.y();
    scheduler.advance(0.6);
    EXPECT_TRUE(nearColour(settledShot(*view).pixelColor(160, 90), Qt::blue));
}

TEST_F(PipOverlays, AKeyedBoxKeepsNoPictureOfASourceThatLeftOrWentMissing) {
    // A card half green (left) and half white (right), keyed green over red Program:
    // its keyed picture shows white in the right half of the box.
    QImage card(320, 180, QImage::Format_RGB32);
    card.fill(Qt::green);
    {
        QPainter p(&card);
        p.fillRect(160, 0, 160, 180, Qt::white);
    }
    const auto missing = [](const QString& name) {
        return std::make_shared<MissingSourceInput>(name, QStringLiteral("mediaFile"), SavedSourceIdentifiers{},
                                                    QStringLiteral("It is not a regular file."));
    };
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    // The names are looked up when a case runs, so each change acts on the Presenter added in its
    // own round. The first case never edits the slot: the box has to notice the replaced input by
    // itself.
    const Case cases[] = {
        {"its input is replaced by a missing one",
         [&] { mixer->replaceInput(id("Presenter"), missing(QStringLiteral("Presenter"))); }},
        {"the show is recalled with its media missing",
         [&] {
             mixer->removeInput(id("Presenter"));
             const auto placeholder = add(missing(QStringLiteral("Presenter")));
             edit(0, [&](PictureInPictureConfig& s) { s.inputID = placeholder->id(); });
         }},
        {"the slot takes a missing input", [&] {
             const auto placeholder = add(missing(QStringLiteral("Elsewhere")));
             edit(0, [&](PictureInPictureConfig& s) { s.inputID = placeholder->id(); });
         }},
    };
    auto view = canvas();
    PictureInPictureOverlay* b = box(*view, 0);
    ChromaKeyedFrameRenderer& renderer = b->keyedRenderer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        add(std::make_shared<StillImageInput>(QStringLiteral("Presenter"), card));
        placeSlot(0, "Presenter");
        edit(0, [](PictureInPictureConfig& s) {
            s.keying.isEnabled = true;
            s.width = 0.5;
            s.height = 0.5;
        });
        renderer.waitUntilIdle();
        scheduler.runPending();
        ASSERT_TRUE(nearColour(settledShot(*view).pixelColor(210, 90), Qt::white)) << "the keyed picture shows";

        // A refresh of the old source is rendered, its publication still on its way,
        // when the source changes.
        std::promise<void> release;
        // Holds the render queue so that the refresh started by the next advance lines up behind
        // this job. Releasing the gate and waiting for idle leaves that picture rendered but
        // unpublished, and the source then changes before runPending can deliver it. The gate must
        // open before the wait, or the queue would never become idle. The future is shared so that
        // the job can be copied.
        renderer.renderQueue().async([gate = release.get_future().share()] { gate.wait(); });
        scheduler.advance(PictureInPictureOverlay::keyedRefreshInterval);
        release.set_value();
        renderer.waitUntilIdle();
        c.change();
        scheduler.runPending();
        // Another interval gives a refresh that wrongly went on with the old source the chance to
        // show itself.
        scheduler.advance(PictureInPictureOverlay::keyedRefreshInterval);
        renderer.waitUntilIdle();
        scheduler.runPending();

        EXPECT_FALSE(renderer.image()) << "no picture of the old source is kept";
        const QImage shot = settledShot(*view);
        EXPECT_TRUE(nearColour(shot.pixelColor(210, 90), Qt::red)) << "Program shows where the old picture was";
        EXPECT_TRUE(nearColour(shot.pixelColor(110, 90), Qt::red));

        // Walks over a copy, because removeInput changes the mixer's own list. The view and box
        // serve all the cases, so leftovers go here; otherwise the next round would have two
        // inputs named Presenter in some cases.
        for (const InputRef& in : InputList(mixer->inputs()))
            if (in->id() != id("Program") && in->id() != id("Guest")) mixer->removeInput(in->id());
    }
}
