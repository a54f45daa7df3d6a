#include "ui/UiTestSupport.h"
#include "core/ManualScheduler.h"
#include "mixer/MixerFakes.h"
#include "overlays/CountdownTimerManager.h"
#include "ui/ShowFakes.h"
#include "ui/ViewsFakes.h"
#include "ui/views/CountdownTimerPreview.h"
#include "ui/views/FrameView.h"
#include "ui/views/OutputWindowController.h"
#include "ui/views/ProgramOutputView.h"
#include "ui/views/ScreenSelectionManager.h"
#include "ui/views/ShowOutputWindows.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {

using Bus = OutputBusSelection;

// A show with three inputs of known colours: Red on Program, Green on Preview, Blue on
// DSK 1, and the show's countdown.
class ShowOutput : public MixerFixture {
protected:
    ShowOutput() {
        red = add(std::make_shared<PictureInput>("Red", solid(32, 18, Qt::red)));
        green = add(std::make_shared<PictureInput>("Green", solid(32, 18, Qt::green)));
        blue = add(std::make_shared<PictureInput>("Blue", solid(32, 18, Qt::blue)));
        mixer->setProgramInputID(red->id());
        mixer->setPreviewInputID(green->id());
        mixer->toggleDSK(1, blue->id());
        mixer->setCountdownTimer(countdown);
        countdown->setMixer(mixer.get());
    }

    // Output n's picture as its window asks for it, at `size`.
    FramePtr picture(qint64 output, QSize size = {192, 108}) {
        show.pictures().requestPictures(output, size, {});
        show.pictures().settle();
        return show.pictures().outputPicture(output)->currentFrame();
    }
    static QColor middleOf(const FramePtr& f) {
        if (!f) return {};
        const uint8_t* p = f->data() + (f->height() / 2) * f->stride() + 4 * (f->width() / 2);
        return QColor(p[2], p[1], p[0], p[3]);
    }
    QColor middleOf(qint64 output) { return middleOf(picture(output)); }
    // An output window as the display shows it, once its picture is made.
    QImage shotOf(QWidget& view) {
        show.pictures().settle();
        return settledShot(view);
    }

    std::shared_ptr<PictureInput> red, green, blue;
    std::shared_ptr<CountdownTimerManager> countdown = std::make_shared<CountdownTimerManager>(scheduler);
    ShowOutputWindows show{*mixer, scheduler, countdown.get()};
};

int countColour(const QImage& img, const QRect& area, const QColor& c) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (img.pixelColor(x, y) == c) ++n;
    return n;
}

} // namespace

TEST_F(ShowOutput, EachOutputShowsTheInputOfItsBusAtItsWindowsSize) {
    mixer->setOutputBusSelections({{2, Bus::preview}, {3, Bus::dsk1}, {4, Bus::dsk2}});
    mixer->setOutputRouting(5, green->id());
    struct Case {
        qint64 output;
        QColor colour;
    };
    const Case cases[] = {
        {1, Qt::red}, {2, Qt::green}, {3, Qt::blue}, {4, Qt::black} /* DSK 2 holds nothing */, {5, Qt::green}};
    for (const auto& c : cases) EXPECT_EQ(middleOf(c.output), c.colour) << "output " << c.output;

    // Made at the size the window shows it at: a 4K display gets a 4K picture, the
    // 2 x 4K canvas its whole 32:9 width.
    const FramePtr uhd = picture(1, {3840, 2160});
    ASSERT_TRUE(uhd);
    EXPECT_EQ(QSize(uhd->width(), uhd->height()), QSize(3840, 2160));
    mixer->setCanvasMode(CanvasMode::dual4k);
    const FramePtr wide = picture(1, {7680, 2160});
    ASSERT_TRUE(wide);
    EXPECT_EQ(QSize(wide->width(), wide->height()), QSize(7680, 2160));
    EXPECT_EQ(middleOf(wide), QColor(Qt::red));
}

TEST_F(ShowOutput, APictureIsMadeOncePerFramePeriodWhenSomethingChanged) {
    auto provider = show.pictures().outputPicture(1);
    EXPECT_EQ(provider, show.pictures().outputPicture(1)) << "one provider per output";
    EXPECT_FALSE(provider->currentFrame()) << "nothing is made before a window asks";
    int ready = 0;
    show.pictures().requestPictures(1, {192, 108}, [&] { ++ready; });
    show.pictures().settle();
    const FramePtr first = provider->currentFrame();
    ASSERT_TRUE(first);
    EXPECT_EQ(ready, 1) << "the window is told";
    red->deliver(solid(32, 18, Qt::yellow));
    show.pictures().settle();
    EXPECT_EQ(provider->currentFrame(), first) << "same frame period";
    scheduler.advance(1.0 / 25);
    show.pictures().settle();
    const FramePtr second = provider->currentFrame();
    EXPECT_NE(second, first) << "the next frame period with a new input frame";
    EXPECT_EQ(middleOf(second), QColor(Qt::yellow));
    EXPECT_EQ(show.pictures().renderCount(), 2);
    scheduler.advance(1.0 / 25);
    show.pictures().settle();
    EXPECT_EQ(provider->currentFrame(), second) << "a still show keeps its picture";
    EXPECT_EQ(show.pictures().renderCount(), 2);
    mixer->cut();
    show.pictures().settle();
    EXPECT_EQ(middleOf(provider->currentFrame()), QColor(Qt::green)) << "a cut shows at once";
    EXPECT_EQ(show.pictures().renderCount(), 3);

    // During a dissolve every frame period makes a picture.
    mixer->setPreviewInputID(blue->id());
    mixer->fade(blue->id(), 1.0);
    for (int period = 0; period < 25; ++period) {
        scheduler.advance(1.0 / 25);
        show.pictures().settle();
    }
    EXPECT_GE(show.pictures().renderCount(), 3 + 25);

    show.pictures().requestPictures(1, QSize(), {});
    const int made = show.pictures().renderCount();
    red->deliver(solid(32, 18, Qt::white));
    scheduler.advance(1.0);
    show.pictures().settle();
    EXPECT_EQ(show.pictures().renderCount(), made) << "no window asks: nothing is made";
}

// A render takes longer than the show changes: one render is in flight, the newest
// request waits, and the ones between are never made.
TEST_F(ShowOutput, ABusyRenderKeepsOnlyTheNewestPicture) {
    show.pictures().requestPictures(1, {192, 108}, {});
    // The first render is in flight until the main thread takes it.
    for (int i = 0; i < 10; ++i) mixer->setOutputRouting(1, i % 2 ? green->id() : blue->id());
    mixer->setOutputRouting(1, std::nullopt);
    EXPECT_EQ(show.pictures().renderCount(), 0);
    show.pictures().settle();
    EXPECT_EQ(show.pictures().renderCount(), 2) << "the first render and the newest request";
    EXPECT_EQ(middleOf(show.pictures().outputPicture(1)->currentFrame()), QColor(Qt::red));
}

// The window's canvas asks for its picture at its own size and draws it as it is.
TEST_F(ShowOutput, AnOutputWindowDrawsThePictureMadeAtItsSize) {
    ProgramOutputView view(1, *mixer, show.pictures(), &scheduler, &show.overlays());
    view.resize(384, 240);
    view.show();
    const QImage shot = shotOf(view);
    const FramePtr made = show.pictures().outputPicture(1)->currentFrame();
    ASSERT_TRUE(made);
    EXPECT_EQ(QSize(made->width(), made->height()), QSize(384, 216)) << "the canvas's size in the window";
    EXPECT_EQ(view.canvasView()->rasterScaleCount(), 0) << "drawn without scaling";
    EXPECT_EQ(colourAt(shot, 192, 120), QColor(Qt::red));
}

TEST_F(ShowOutput, ScreenshotOfAnOutputWindowWithTheCountdown) {
    ProgramOutputView view(1, *mixer, show.pictures(), nullptr, &show.overlays());
    view.resize(384, 240);
    QImage shot = shotOf(view);
    // 384 x 216 canvas with bars of 12 above and below.
    EXPECT_EQ(colourAt(shot, 192, 4), QColor(Qt::black));
    EXPECT_EQ(colourAt(shot, 192, 235), QColor(Qt::black));
    EXPECT_EQ(colourAt(shot, 192, 120), QColor(Qt::red));
    EXPECT_EQ(colourAt(shot, 5, 20), QColor(Qt::red));

    // DSK 1 with the countdown over it, at the top-left corner of the window.
    mixer->setOutputBusSelections({{1, Bus::dsk1}});
    mixer->setDskTimerEnabled({true, false});
    countdown->setDisplayMode(CountdownTimerDisplayMode::pip);
    countdown->setPipPosition({0, 0});
    countdown->selectPreset(1); // 02:00, white
    shot = shotOf(view);
    EXPECT_EQ(colourAt(shot, 300, 200), QColor(Qt::blue)) << "the DSK input";
    EXPECT_EQ(colourAt(shot, 300, 4), QColor(Qt::black)) << "bar above";
    // 0.12 x 240 = 29 pixel digits, their box 6 pixels from the window's corner.
    EXPECT_GT(countColour(shot, QRect(0, 0, 120, 50), Qt::white), 30) << "white digits";
    EXPECT_GT(countColour(shot, QRect(0, 12, 120, 38), Qt::black), 30) << "their outline";
    EXPECT_EQ(countColour(shot, QRect(0, 60, 384, 180), Qt::white), 0);

    // Full screen: only the countdown on black, the DSK input hidden.
    countdown->setDisplayMode(CountdownTimerDisplayMode::fullScreen);
    shot = shotOf(view);
    EXPECT_EQ(countColour(shot, shot.rect(), Qt::blue), 0);
    EXPECT_EQ(colourAt(shot, 2, 2), QColor(Qt::black));
    EXPECT_GT(countColour(shot, QRect(0, 60, 384, 120), Qt::white), 500) << "digits 92 % of the width";

    // The sync-test bus is black.
    mixer->setOutputBusSelections({{1, Bus::syncTest}});
    shot = shotOf(view);
    EXPECT_EQ(countColour(shot, shot.rect(), Qt::black), 384 * 240);
}

TEST_F(ShowOutput, TheMultiviewerComesFromItsFactory) {
    std::vector<qint64> asked;
    show.overlays().setMultiviewerFactory([&](qint64 output, QWidget* parent) {
        asked.push_back(output);
        auto* w = new QWidget(parent);
        w->setObjectName("multiviewer");
        return w;
    });
    ProgramOutputView view(3, *mixer, show.pictures(), nullptr, &show.overlays());
    mixer->setOutputContentModes({{3, OutputContentMode::multiviewer}});
    EXPECT_EQ(asked, std::vector<qint64>{3});
    EXPECT_NE(view.findChild<QWidget*>("multiviewer"), nullptr);
}

TEST_F(ShowOutput, AttachedControllerOpensWindowsWithTheShowsContent) {
    QtDisplayList displays;
    ScreenSelectionManager screens(displays);
    screens.refreshScreens();
    OutputWindowController controller(scheduler, screens);
    show.attach(controller);
    if (screens.availableScreens().empty()) GTEST_SKIP() << "no display";
    controller.setScreen(screens.availableScreens().front(), 1);
    EXPECT_EQ(controller.openWindows().size(), 1u);
    controller.clearAll();
    // The closed window goes now, before the scheduler its views use.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
