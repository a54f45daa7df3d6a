/*
 * Follows what an output shows from the decision to the real window. The first two tests check
 * pure functions: one picks the content from the bus, mode and countdown settings, the other
 * places the canvas in the window. The fixture then feeds painted frames to a ProgramOutputView
 * through fakes, changes mixer or countdown settings on the live view, and checks both the chosen
 * content and the pixels. One test runs the window controller with a real opener and Qt's own
 * screens, on a scheduler advanced by hand.
 */
#include "ui/UiTestSupport.h"
#include "core/ManualScheduler.h"
#include "mixer/MixerFakes.h"
#include "overlays/CountdownTimerManager.h"
#include "ui/ViewsFakes.h"
#include "ui/views/FrameView.h"
#include "ui/views/KeyableBorderlessWindow.h"
#include "ui/views/OutputContentLayout.h"
#include "ui/views/OutputWindowController.h"
#include "ui/views/OutputWindowOpener.h"
#include "ui/views/ProgramOutputView.h"
#include "ui/views/ScreenSelectionManager.h"

#include <QApplication>
#include <QKeyEvent>
#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {
using Bus = OutputBusSelection;
using Mode = OutputContentMode;
} // namespace

TEST(OutputContent, TheFirstMatchingContentWins) {
    struct Case {
        const char* name;
        OutputContentInputs in;
        OutputContentChoice expected;
    };
    const std::vector<bool> dsk1On{true, false}, dsk2On{false, true};
    // The inputs are, in order, the bus, the content mode, the countdown flags by DSK, which half
    // of the wide canvas (if any), and whether the countdown fills the bus. DSK 2 reads the second
    // flag, so {true, false} leaves it off, and so does {true}, which has no second entry. The
    // expected bool says whether a countdown lies over the content.
    const Case cases[] = {
        {"sync test beats the multiviewer", {Bus::syncTest, Mode::multiviewer, dsk1On, {}, true},
         {OutputContent::syncTest, false}},
        {"a full-screen countdown beats the multiviewer", {Bus::dsk1, Mode::multiviewer, dsk1On, {}, true},
         {OutputContent::countdown, false}},
        {"DSK 2 has its own flag", {Bus::dsk2, Mode::program, dsk1On, {}, true},
         {OutputContent::fittedCanvas, false}},
        {"DSK 2's countdown", {Bus::dsk2, Mode::program, dsk2On, {}, true}, {OutputContent::countdown, false}},
        {"a small countdown lies over the canvas", {Bus::dsk1, Mode::program, dsk1On, {}, false},
         {OutputContent::fittedCanvas, true}},
        {"a small countdown is not over the multiviewer", {Bus::dsk1, Mode::multiviewer, dsk1On, {}, false},
         {OutputContent::multiviewer, false}},
        {"too short a flag list counts as off", {Bus::dsk2, Mode::program, {true}, {}, true},
         {OutputContent::fittedCanvas, false}},
        {"a half of the wide canvas", {std::nullopt, Mode::program, {}, true, true},
         {OutputContent::wideHalf, false}},
        {"no bus is the canvas", {std::nullopt, Mode::program, {}, std::nullopt, true},
         {OutputContent::fittedCanvas, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(chooseOutputContent(c.in), c.expected) << c.name;
}

TEST(OutputContent, CanvasesAreFittedOrHalved) {
    struct Case {
        const char* name;
        CanvasPlacement actual;
        CanvasPlacement expected;
    };
    // The first rectangle is the visible area in the window, the second the canvas relative to
    // that area. HD in 1920 x 1200 is 1080 high, so y is (1200 - 1080) / 2 = 60. For the right
    // half, the canvas is twice as wide as the area and starts at -1920, which pushes the left
    // half out of sight.
    const Case cases[] = {
        {"HD in 1920 x 1200: bars of 60", fittedCanvasPlacement({1920, 1200}, CanvasMode::hd),
         {{0, 60, 1920, 1080}, {0, 0, 1920, 1080}}},
        {"4K in a wide window: pillars", fittedCanvasPlacement({2560, 1080}, CanvasMode::uhd),
         {{320, 0, 1920, 1080}, {0, 0, 1920, 1080}}},
        {"2 x 4K is 32:9", fittedCanvasPlacement({1920, 1080}, CanvasMode::dual4k),
         {{0, 270, 1920, 540}, {0, 0, 1920, 540}}},
        {"zero height takes the raw size", fittedCanvasPlacement({1920, 0}, CanvasMode::hd),
         {{0, 0, 1920, 0}, {0, 0, 1920, 0}}},
        {"left half", wideHalfPlacement({1920, 1080}, true), {{0, 0, 1920, 1080}, {0, 0, 3840, 1080}}},
        {"right half", wideHalfPlacement({1920, 1080}, false), {{0, 0, 1920, 1080}, {-1920, 0, 3840, 1080}}},
        {"right half in 1920 x 1200", wideHalfPlacement({1920, 1200}, false),
         {{0, 60, 1920, 1080}, {-1920, 0, 3840, 1080}}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

namespace {

class OutputWindowContent : public MixerFixture {
protected:
    // Registers a provider that already holds `frame` as the picture of `output`. The tests call
    // it before they build the view for that output.
    std::shared_ptr<FakeFrameProvider> picture(qint64 output, FramePtr frame) {
        auto p = std::make_shared<FakeFrameProvider>();
        p->setFrame(std::move(frame));
        pictures.pictures[output] = p;
        return p;
    }
    FakePictureSource pictures;
    FakeOverlayViews overlays;
};

// Names the first named child that would be visible, and falls back to the canvas only when there
// is none; an empty string means neither. A countdown over the canvas therefore reads "countdown",
// and the canvas has to be checked separately. `isVisibleTo` also works while the view itself is
// not shown.
QString shownContent(const ProgramOutputView& view) {
    for (QObject* child : view.children())
        if (auto* w = qobject_cast<QWidget*>(child); w && !w->objectName().isEmpty() && w->isVisibleTo(&view))
            return w->objectName();
    return view.canvasView()->isVisibleTo(&view) ? QStringLiteral("canvas") : QString();
}

} // namespace

TEST_F(OutputWindowContent, ScreenshotShowsTheCanvasLetterBoxedAndFollowsTheSettings) {
    picture(1, paintedFrame(32, 18, {{QRect(0, 0, 16, 18), Qt::red}, {QRect(16, 0, 16, 18), Qt::blue}}));
    ProgramOutputView view(1, *mixer, pictures, nullptr, &overlays);
    view.resize(192, 120);
    const QImage shot = settledShot(view);
    // 192 x 108 canvas with bars of 6 above and below.
    EXPECT_EQ(colourAt(shot, 96, 2), QColor(Qt::black)) << "bar above";
    // The lower bar covers y 114 to 119. The 32 x 18 frame is scaled by 6, so red meets blue at x
    // 96 and the two samples below lie well to either side.
    EXPECT_EQ(colourAt(shot, 96, 117), QColor(Qt::black)) << "bar below";
    EXPECT_EQ(colourAt(shot, 10, 8), QColor(Qt::red));
    EXPECT_EQ(colourAt(shot, 180, 110), QColor(Qt::blue));
    EXPECT_EQ(shownContent(view), "canvas");

    mixer->setOutputBusSelections({{1, Bus::syncTest}});
    EXPECT_EQ(shownContent(view), "syncTest");
    mixer->setOutputBusSelections({{1, Bus::dsk1}});
    mixer->setDskTimerEnabled({true, false});
    EXPECT_EQ(shownContent(view), "countdown") << "without a countdown object it fills the bus";
    // The flag has to go off first, since a full-screen countdown would win over the multiviewer.
    // The bus stays on DSK 1 to the end, and with its flag off it shows the canvas.
    mixer->setDskTimerEnabled({false, false});
    mixer->setOutputContentModes({{1, Mode::multiviewer}});
    EXPECT_EQ(shownContent(view), "multiviewer 1");
    mixer->setOutputContentModes({});
    EXPECT_EQ(shownContent(view), "canvas");
}

TEST_F(OutputWindowContent, ScreenshotShowsOneHalfOfTheWideCanvas) {
    // 32:9: red, green, blue, yellow quarters.
    const FramePtr wide = paintedFrame(64, 18, {{QRect(0, 0, 16, 18), Qt::red},
                                               {QRect(16, 0, 16, 18), Qt::green},
                                               {QRect(32, 0, 16, 18), Qt::blue},
                                               {QRect(48, 0, 16, 18), Qt::yellow}});
    picture(1, wide);
    picture(2, wide);
    mixer->setCanvasMode(CanvasMode::dual4k);
    // Output 1 shows the left half and output 2 the right. In a window 160 wide each half holds
    // two quarters of 80, so x 20 and 140 fall one in each.
    ProgramOutputView left(1, *mixer, pictures, nullptr, &overlays);
    ProgramOutputView right(2, *mixer, pictures, nullptr, &overlays);
    for (ProgramOutputView* v : {&left, &right}) v->resize(160, 90);
    const QImage l = settledShot(left), r = settledShot(right);
    EXPECT_EQ(colourAt(l, 20, 45), QColor(Qt::red));
    EXPECT_EQ(colourAt(l, 140, 45), QColor(Qt::green));
    EXPECT_EQ(colourAt(r, 20, 45), QColor(Qt::blue));
    EXPECT_EQ(colourAt(r, 140, 45), QColor(Qt::yellow));
    // Fitted whole, the 32:9 canvas would be only 45 high here and row 1 would be a black bar.
    EXPECT_EQ(colourAt(r, 60, 1), QColor(Qt::blue)) << "a 16:9 window has no bars";
}

TEST_F(OutputWindowContent, RealWindowsOpenOnTheScreenAndCloseWhenTheAssignmentIsCleared) {
    picture(1, solid(32, 18, Qt::green));
    QtDisplayList displays;
    ScreenSelectionManager screens(displays);
    // The screen list is filled here, before `front()` is taken from it below.
    screens.refreshScreens();
    OutputWindowOpener opener(*mixer, pictures, &scheduler, &overlays);
    OutputWindowController controller(scheduler, screens);
    controller.configure(&opener);

    controller.setScreen(screens.availableScreens().front(), 1);
    QWidget* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<KeyableBorderlessWindow*>(w) && w->isVisible()) window = w;
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window->geometry(), QGuiApplication::screens().front()->geometry());
    // The first full-screen attempt comes after 0.033 s and its check 0.25 s later, so 0.5 s
    // covers both.
    scheduler.advance(0.5);
    EXPECT_TRUE(controller.window(1)->isFullScreen());

    controller.clearAll();
    EXPECT_TRUE(controller.screenForOutput().empty());
    EXPECT_TRUE(controller.openWindows().empty());
    // The closed window goes now, before the scheduler its views use.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(OutputWindowContent, TheCountdownsDisplayModeMovesItOntoOrOverTheBus) {
    auto countdown = std::make_shared<CountdownTimerManager>(scheduler);
    mixer->setCountdownTimer(countdown);
    picture(1, solid(32, 18, Qt::green));
    mixer->setOutputBusSelections({{1, Bus::dsk1}});
    mixer->setDskTimerEnabled({true, false});
    ProgramOutputView view(1, *mixer, pictures, nullptr, &overlays);
    view.resize(160, 90);
    // A new countdown fills the bus until its display mode is changed.
    EXPECT_EQ(view.currentChoice(), (OutputContentChoice{OutputContent::countdown, false}));
    countdown->setDisplayMode(CountdownTimerDisplayMode::pip);
    EXPECT_EQ(view.currentChoice(), (OutputContentChoice{OutputContent::fittedCanvas, true}));
    EXPECT_EQ(shownContent(view), "countdown") << "the readout lies over the canvas";
    EXPECT_TRUE(view.canvasView()->isVisibleTo(&view));
    // The corner is sampled because the small readout leaves it free.
    EXPECT_EQ(colourAt(settledShot(view), 5, 5), QColor(Qt::green)) << "the bus shows below it";
    countdown->setDisplayMode(CountdownTimerDisplayMode::fullScreen);
    EXPECT_FALSE(view.canvasView()->isVisibleTo(&view));
}
