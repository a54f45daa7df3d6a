/*
 * Checks a two-pane DSK display on three levels: the content a pane derives from mixer state and
 * the countdown, the arithmetic that fits a 16:9 monitor into an area, and a live strip widget
 * whose panes follow changes to both. The first two call static functions and need no widget. The
 * live test runs as one sequence in which each step starts from the inputs, flags and display mode
 * left by the step before, so reordering steps changes what later expectations see.
 */
#include "ui/UiTestSupport.h"
#include "core/ManualScheduler.h"
#include "mixer/MixerFakes.h"
#include "overlays/CountdownTimerManager.h"
#include "ui/ShowFakes.h"
#include "ui/views/CountdownTimerPreview.h"
#include "ui/views/CrossfadeInputView.h"
#include "ui/views/InputContentView.h"
#include "ui/views/DSKPaneView.h"
#include "ui/views/DSKStripView.h"
#include "ui/views/FrameView.h"

#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {

class DSKStrip : public MixerFixture {
protected:
    DSKStrip() {
        camera = add(std::make_shared<PictureInput>("Camera", solid(32, 18, Qt::blue)));
        mic = add(std::make_shared<SoundOnlyInput>("Mic"));
        // The mixer and the scheduler come from the base class, so they are built before the
        // countdown and outlive it.
        countdown.setMixer(mixer.get());
    }
    std::shared_ptr<PictureInput> camera;
    std::shared_ptr<SoundOnlyInput> mic;
    CountdownTimerManager countdown{scheduler};
};

// The arguments go into DSKPaneContent by position, so their order has to match its fields; the
// last two are countdownFills and countdownOver.
DSKPaneContent shows(QString caption, bool captionShown, bool picture, bool fills, bool over) {
    return {std::move(caption), captionShown, picture, fills, over};
}

} // namespace

TEST_F(DSKStrip, EachPaneShowsItsInputOrTheCountdown) {
    using Mode = CountdownTimerDisplayMode;
    struct Case {
        const char* name;
        std::optional<QString> dsk1;
        std::vector<bool> flags;
        Mode mode;
        int dsk;
        DSKPaneContent expected;
    };
    // A full-screen countdown turns off caption and picture yet leaves the caption text in place;
    // PIP keeps both and sets the last flag. In the final case the list {true} has no entry at
    // index 1 for DSK 2, which counts as off.
    const Case cases[] = {
        {"empty, flag off", std::nullopt, {false, false}, Mode::fullScreen, 1,
         shows("No source", true, true, false, false)},
        {"an input", "Camera", {false, false}, Mode::fullScreen, 1, shows("Camera", true, true, false, false)},
        {"an audio-only input shows its name", "Mic", {false, false}, Mode::pip, 1,
         shows("Mic", true, true, false, false)},
        {"full-screen countdown hides the input", "Camera", {true, false}, Mode::fullScreen, 1,
         shows("Camera", false, false, true, false)},
        {"the other pane keeps its input", "Camera", {false, true}, Mode::fullScreen, 1,
         shows("Camera", true, true, false, false)},
        {"PIP countdown lies over the input", "Camera", {true, false}, Mode::pip, 1,
         shows("Camera", true, true, false, true)},
        {"DSK 2 reads the second flag", std::nullopt, {false, true}, Mode::pip, 2,
         shows("No source", true, true, false, true)},
        {"too short a flag list is off", std::nullopt, {true}, Mode::fullScreen, 2,
         shows("No source", true, true, false, false)},
    };
    for (const auto& c : cases) {
        // All three settings are replaced for each case, so nothing leaks from the previous one.
        // DSK 2 is never assigned, hence "No source" in both DSK 2 cases.
        mixer->setDskInputIDs({c.dsk1 ? OptionalId(id(*c.dsk1)) : std::nullopt, std::nullopt});
        mixer->setDskTimerEnabled(c.flags);
        countdown.setDisplayMode(c.mode);
        EXPECT_EQ(DSKPaneView::content(*mixer, &countdown, c.dsk), c.expected) << c.name;
    }
    // The last case left DSK 1 empty and the mode at full screen, so with both flags on, the null
    // countdown is what keeps this pane on its source.
    mixer->setDskTimerEnabled({true, true});
    EXPECT_EQ(DSKPaneView::content(*mixer, nullptr, 1), shows("No source", true, true, false, false))
        << "without a countdown there is none to show";
}

TEST_F(DSKStrip, MonitorsAre16By9AndCentred) {
    struct Case {
        const char* name;
        QSizeF area;
        QRectF expected;
    };
    // 400 x 90 allows a width of 90 * 16 / 9 = 160, leaving (400 - 160) / 2 = 120 on either side;
    // 160 x 200 allows a height of 90, leaving 55 above and below. At height 0 the full width is
    // kept.
    const Case cases[] = {
        {"wide area: as high as the area", {400, 90}, {120, 0, 160, 90}},
        {"narrow area: as wide as the area", {160, 200}, {0, 55, 160, 90}},
        {"exactly 16:9", {320, 180}, {0, 0, 320, 180}},
        {"height 0", {300, 0}, {0, 0, 300, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(DSKPaneView::monitorRect(c.area), c.expected) << c.name;
}

TEST_F(DSKStrip, StripLaysOutTheColumnsAndThePanesFollowTheShow) {
    auto* bar = new QWidget;
    auto* panel = new QWidget;
    DSKStripView strip(*mixer, &countdown, scheduler, bar, panel);
    strip.resize(1000, 160);
    strip.show();
    QApplication::processEvents();
    DSKPaneView* one = strip.pane(1);
    DSKPaneView* two = strip.pane(2);
    // 140 + 12 + pane + 12 + 64 + 12 + pane + 12 + 140 = 1000: each pane 304 wide.
    EXPECT_EQ(one->geometry(), QRect(152, 0, 304, 160));
    EXPECT_EQ(bar->geometry().x(), 468);
    EXPECT_EQ(bar->width(), 64);
    EXPECT_EQ(two->geometry(), QRect(544, 0, 304, 160));
    // Comparing y and height with the panel's own values leaves x and width under test: 544 + 304
    // + 12 = 860.
    EXPECT_EQ(panel->geometry(), QRect(860, panel->y(), 140, panel->height()));
    EXPECT_EQ(one->findChild<QLabel*>()->text(), "DSK 1");
    EXPECT_EQ(two->findChild<QLabel*>()->text(), "DSK 2");

    // The monitor fills the area under the title at 16:9.
    const QRect m = one->monitorGeometry();
    EXPECT_NEAR(double(m.width()) / m.height(), 16.0 / 9.0, 0.02);
    // The area runs from title height + 4 down to 160, so its middle is half the sum of those two
    // edges.
    EXPECT_EQ(m.y() + m.height() / 2, (160 + one->findChild<QLabel*>()->height() + 4) / 2);

    mixer->toggleDSK(1, camera->id());
    EXPECT_EQ(one->currentContent().caption, "Camera");
    EXPECT_EQ(one->pictureView()->input(), mixer->dskInput(1));
    EXPECT_FALSE(one->pictureView()->crossfadeEnabled()) << "a new assignment shows at once";
    FrameView* picture = one->pictureView()->layer(camera->id())->frameView();
    EXPECT_EQ(picture->frame(), camera->currentFrame());
    EXPECT_EQ(picture->gravity(), VideoGravity::resizeAspectFill) << "no aspect mode: filled";
    mixer->setThumbnailAspectModes({{camera->id(), ThumbnailAspectMode::original}});
    EXPECT_EQ(picture->gravity(), VideoGravity::resizeAspect);
    QImage shot = settledShot(*one);
    EXPECT_EQ(shot.pixelColor(m.center()), QColor(Qt::blue));

    auto second = add(std::make_shared<PictureInput>("Second", solid(32, 18, Qt::red)));
    mixer->toggleDSK(1, second->id());
    EXPECT_EQ(settledShot(*one).pixelColor(m.center()), QColor(Qt::red)) << "replaced without a fade";
    // Toggling an input that is not the current one replaces it instead of clearing the pane, so
    // this brings the blue camera back for the steps below.
    mixer->toggleDSK(1, camera->id());

    countdown.setDisplayMode(CountdownTimerDisplayMode::fullScreen);
    mixer->setDskTimerEnabled({true, true});
    EXPECT_TRUE(one->currentContent().countdownFills);
    EXPECT_TRUE(two->currentContent().countdownFills);
    shot = settledShot(*one);
    EXPECT_EQ(shot.pixelColor(m.topLeft() + QPoint(4, 4)), QColor(Qt::black)) << "the countdown's black";

    countdown.setDisplayMode(CountdownTimerDisplayMode::pip);
    EXPECT_TRUE(one->currentContent().countdownOver);
    EXPECT_TRUE(two->currentContent().countdownOver) << "both panes change at once";
    EXPECT_TRUE(one->countdownView()->isVisibleTo(one));
    shot = settledShot(*one);
    EXPECT_EQ(shot.pixelColor(m.topLeft() + QPoint(8, 8)), QColor(Qt::blue)) << "the picture under the readout";

    // The countdown was never started in this test, so stop() has to take it off the panes even
    // when nothing is running.
    countdown.stop();
    EXPECT_FALSE(one->countdownView()->isVisibleTo(one));
}
