/*
 * Checks how a video frame gets onto a widget: the placement arithmetic, the raster path with its
 * scaled-picture cache, polling of a frame provider, a view fed by a network input's buffer, and
 * the OpenGL path. Most view tests render a host widget into an image and compare single pixels.
 * Whether a view gets a scheduler decides the flow: without one a new picture is there on the next
 * grab, with one it is scaled on worker threads and arrives when the scheduler runs the hand-over.
 * rasterScaleCount() tells cached pictures from newly scaled ones.
 */
#include "core/ManualScheduler.h"
#include "ui/UiTestSupport.h"
#include "ui/views/FramePlacement.h"
#include "ui/views/FrameView.h"
#include "ui/views/NDIFrameView.h"

#include <QApplication>
#include <QPalette>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {

// The expected values come from divisions such as 1 / 0.75, so exact comparison would trip over
// rounding.
void expectRect(const QRectF& actual, const QRectF& expected, const char* what) {
    EXPECT_NEAR(actual.x(), expected.x(), 1e-6) << what;
    EXPECT_NEAR(actual.y(), expected.y(), 1e-6) << what;
    EXPECT_NEAR(actual.width(), expected.width(), 1e-6) << what;
    EXPECT_NEAR(actual.height(), expected.height(), 1e-6) << what;
}

// The picture rect is where the whole frame would lie, cropped parts included, and may reach far
// outside the view; the clip rect bounds what is drawn. The crop gives the fractions cut off at
// left, right, top and bottom, in that order.
struct PlacementCase {
    const char* name;
    QSizeF frame;
    QSizeF view;
    VideoGravity gravity;
    InputCrop crop;
    QRectF picture;
    QRectF clip;
};

} // namespace

TEST(FramePlacement, FitsFillsStretchesAndZoomsIntoTheCrop) {
    const double W = 400, H = 400;
    // Cutting a quarter from one side leaves 0.75 of that axis to fill the view.
    const double zoom = 1 / 0.75;
    // The fit case gives 400 * 1080 / 1920 = 225 high and (400 - 225) / 2 = 87.5 above. The left
    // crop gives x = 200 - 266.67 - 66.67 = -133.33 at width 533.33, with the height unchanged, as
    // each axis zooms alone. In the top crop the 100 pixels cut away are the 87.5 bar and 12.5 of
    // picture, so the picture starts at -12.5 * 4 / 3 = -16.67. A full crop would divide by zero
    // without the cap.
    const PlacementCase cases[] = {
        {"fit letter-boxes a 16:9 frame", {1920, 1080}, {W, H}, VideoGravity::resizeAspect, {},
         {0, 87.5, 400, 225}, {0, 0, 400, 400}},
        {"fit pillar-boxes a 4:3 frame in 16:9", {640, 480}, {1600, 900}, VideoGravity::resizeAspect, {},
         {200, 0, 1200, 900}, {0, 0, 1600, 900}},
        {"fill overflows at the sides", {1920, 1080}, {W, H}, VideoGravity::resizeAspectFill, {},
         {200 - 400 * 16.0 / 9 / 2, 0, 400 * 16.0 / 9, 400}, {0, 0, 400, 400}},
        {"stretch covers the view", {1920, 1080}, {W, H}, VideoGravity::resize, {}, {0, 0, 400, 400},
         {0, 0, 400, 400}},
        // The right three quarters fill the view: frame x = 100 lands on 0.
        {"left crop zooms by 1/0.75 and shifts", {400, 400}, {W, H}, VideoGravity::resize, {0.25, 0, 0, 0},
         {-200 * zoom + 200 - 0.5 * zoom * 0.25 * W, 0, 400 * zoom, 400}, {0, 0, 400, 400}},
        {"bottom crop keeps the top", {400, 400}, {W, H}, VideoGravity::resize, {0, 0, 0, 0.5},
         {0, 0, 400, 800}, {0, 0, 400, 400}},
        {"a crop of everything caps the zoom at 100", {400, 400}, {W, H}, VideoGravity::resize,
         {0.5, 0.5, 0, 0}, {200 - 200 * 100, 0, 400 * 100, 400}, {0, 0, 400, 400}},
        {"bars are cropped with the picture", {1920, 1080}, {W, H}, VideoGravity::resizeAspect,
         {0, 0, 0.25, 0}, {0, 87.5 * zoom - 0.5 * zoom * 0.25 * H + (200 - 200 * zoom), 400, 225 * zoom},
         {0, 0, 400, 400}},
        {"a frame without area places nothing", {0, 1080}, {W, H}, VideoGravity::resize, {}, {}, {}},
        {"a view without area places nothing", {1920, 1080}, {0, 0}, VideoGravity::resize, {}, {}, {}},
    };
    for (const auto& c : cases) {
        const FramePlacement p = placeFrame(c.frame, c.view, c.gravity, c.crop);
        expectRect(p.picture, c.picture, c.name);
        expectRect(p.clip, c.clip, c.name);
    }
}

TEST(FramePlacement, AspectModesPickTheirGravity) {
    EXPECT_EQ(gravityFor(ThumbnailAspectMode::original), VideoGravity::resizeAspect);
    EXPECT_EQ(gravityFor(ThumbnailAspectMode::sixteenByNine), VideoGravity::resizeAspect);
    EXPECT_EQ(gravityFor(ThumbnailAspectMode::crop), VideoGravity::resizeAspectFill);
    EXPECT_EQ(gravityFor(ThumbnailAspectMode::fill), VideoGravity::resizeAspectFill);
    EXPECT_EQ(gravityFor(ThumbnailAspectMode::stretch), VideoGravity::resize);
}

namespace {

// Keeps new views on the raster path while it lives, whatever the platform offers.
struct RasterOnly {
    // The switch is static and affects views made afterwards. The destructor sets it to true
    // rather than to an earlier value, so two of these must not overlap.
    RasterOnly() { FrameView::setOpenGLAllowed(false); }
    ~RasterOnly() { FrameView::setOpenGLAllowed(true); }
};

// A view inside a black, self-filling host, as panes and output windows hold them.
struct Host {
    // Declared first so that OpenGL is already off when the constructor body creates the view.
    RasterOnly raster;
    QWidget widget;
    // Owned by the widget as its child; a test may still delete it early, which also takes it off
    // the parent's list.
    FrameView* view;
    explicit Host(Scheduler* scheduler, QSize size = {160, 90}) {
        QPalette p = widget.palette();
        p.setColor(QPalette::Window, Qt::black);
        widget.setPalette(p);
        // Without the filled black background, the parts a view leaves uncovered would show the
        // style's own colour instead of a known one.
        widget.setAutoFillBackground(true);
        widget.resize(size);
        view = new FrameView(scheduler, &widget);
        view->setGeometry(QRect(QPoint(0, 0), size));
    }
    QImage grab() { return widget.grab().toImage(); }
};

} // namespace

TEST(FrameView, RasterPathLetterBoxesAndKeepsLeftAndRightApart) {
    // This view is made before the Host switches OpenGL off, so its path is the platform's own
    // choice.
    if (QGuiApplication::platformName() == "offscreen") {
        EXPECT_EQ(FrameView(nullptr).renderPath(), FrameView::RenderPath::raster) << "offscreen has no OpenGL";
    }
    Host host(nullptr, {160, 160});
    ASSERT_EQ(host.view->renderPath(), FrameView::RenderPath::raster);
    // 16:9 frame: left half red, right half blue.
    host.view->setFrame(paintedFrame(32, 18, {{QRect(0, 0, 16, 18), Qt::red}, {QRect(16, 0, 16, 18), Qt::blue}}));
    host.view->setGravity(VideoGravity::resizeAspect);
    const QImage shot = host.grab();
    // Picture rows 35..125 (160 * 9 / 16 = 90 high, centred).
    EXPECT_EQ(colourAt(shot, 80, 10), QColor(Qt::black)) << "bar above";
    EXPECT_EQ(colourAt(shot, 80, 150), QColor(Qt::black)) << "bar below";
    EXPECT_EQ(colourAt(shot, 20, 80), QColor(Qt::red));
    EXPECT_EQ(colourAt(shot, 140, 80), QColor(Qt::blue));
    EXPECT_EQ(colourAt(shot, 20, 40), QColor(Qt::red)) << "first picture row";
    EXPECT_EQ(colourAt(shot, 20, 30), QColor(Qt::black)) << "last bar row";

    // At 160 high the picture is about 284 wide and overflows equally on both sides, so the red
    // and blue halves still meet at x = 80.
    host.view->setGravity(VideoGravity::resizeAspectFill);
    const QImage filled = host.grab();
    EXPECT_EQ(colourAt(filled, 20, 5), QColor(Qt::red)) << "fill covers the bars";
    EXPECT_EQ(colourAt(filled, 140, 155), QColor(Qt::blue));

    // Cropping the left half away leaves blue over the whole view.
    host.view->setGravity(VideoGravity::resize);
    host.view->setCrop({0.5, 0, 0, 0});
    const QImage cropped = host.grab();
    EXPECT_EQ(colourAt(cropped, 12, 80), QColor(Qt::blue)) << "the red half is cut away";
    EXPECT_EQ(colourAt(cropped, 157, 80), QColor(Qt::blue));
}

TEST(FrameView, ShowsCameraFramesInTheirOwnLayout) {
    Host host(nullptr, {64, 36});
    FramePtr nv12 = Frame::create(PixelFormat::NV12, 64, 36);
    // Video-range white: luma 235, neutral chroma.
    std::fill_n(nv12->data(0), nv12->stride(0) * nv12->planeHeight(0), uint8_t(235));
    std::fill_n(nv12->data(1), nv12->stride(1) * nv12->planeHeight(1), uint8_t(128));
    host.view->setFrame(nv12);
    const QColor c = colourAt(host.grab(), 32, 18);
    // Video-range 235 has to be expanded to 255. Taken as full range it would stay at 235 and fail
    // here; the margin of 5 allows for rounding in the conversion.
    EXPECT_GE(c.red(), 250);
    EXPECT_GE(c.green(), 250);
    EXPECT_GE(c.blue(), 250);
}

TEST(FrameView, ScalesOncePerNewFrameNeverPerPaint) {
    Host host(nullptr);
    host.view->setFrame(solid(32, 18, Qt::green));
    host.grab();
    host.grab();
    host.view->repaint();
    EXPECT_EQ(host.view->rasterScaleCount(), 1) << "paints reuse the scaled picture";

    host.view->setFrame(host.view->frame());
    host.grab();
    EXPECT_EQ(host.view->rasterScaleCount(), 1) << "the same frame again is no new frame";

    host.view->setFrame(solid(32, 18, Qt::yellow));
    EXPECT_EQ(colourAt(host.grab(), 80, 45), QColor(Qt::yellow));
    EXPECT_EQ(host.view->rasterScaleCount(), 2);

    // No layout ties the two together, so host and view are resized separately.
    host.widget.resize(320, 180);
    host.view->resize(320, 180);
    EXPECT_EQ(colourAt(host.grab(), 300, 170), QColor(Qt::yellow)) << "a new size scales again";
    EXPECT_EQ(host.view->rasterScaleCount(), 3);

    host.view->setFrame(nullptr);
    EXPECT_EQ(colourAt(host.grab(), 80, 45), QColor(Qt::black)) << "no frame draws nothing";
}

namespace {
// Counts the paints a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        // Returning false passes the event on, so the view still paints while it is being counted.
        return false;
    }
};
} // namespace

TEST(FrameView, RepaintsWhenTheProviderHasANewFrameAndNotOtherwise) {
    ManualScheduler scheduler;
    auto provider = std::make_shared<FakeFrameProvider>();
    provider->setFrame(solid(32, 18, Qt::red));
    Host host(&scheduler);
    host.view->setProvider(provider);
    host.widget.show();
    // On a real display the first paints follow the window's exposure, which can come
    // late on a busy machine: count only once it is there.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host.widget));
    ASSERT_TRUE(host.view->settle());
    QApplication::processEvents();
    EXPECT_EQ(scheduler.activeTimerCount(), 1u) << "a shown view with a provider polls";

    PaintCounter counter;
    host.view->installEventFilter(&counter);
    QApplication::processEvents();
    // Paints still queued from showing the window have been delivered by now and must not count.
    counter.paints = 0;

    scheduler.advance(1.0);  // sixty polls of the same frame
    QApplication::processEvents();
    EXPECT_EQ(counter.paints, 0) << "nothing new, nothing drawn";
    EXPECT_EQ(host.view->rasterScaleCount(), 1);

    provider->setFrame(solid(32, 18, Qt::blue));
    scheduler.advance(FrameView::pollInterval);
    ASSERT_TRUE(host.view->settle());
    QApplication::processEvents();
    // The platform may deliver more than one paint for an update, so the exact check is left to
    // the scale count.
    EXPECT_GE(counter.paints, 1);
    EXPECT_EQ(host.view->rasterScaleCount(), 2);
    EXPECT_EQ(colourAt(host.grab(), 80, 45), QColor(Qt::blue));

    host.widget.hide();
    EXPECT_EQ(scheduler.activeTimerCount(), 0u) << "a hidden view stops polling";
    host.widget.show();
    EXPECT_EQ(scheduler.activeTimerCount(), 1u);

    // This drops the test's reference. The frame can become null only if the view does not keep
    // the provider alive itself.
    provider.reset();
    scheduler.advance(FrameView::pollInterval);
    EXPECT_EQ(host.view->frame(), nullptr) << "a provider that went away shows nothing";

    // The host no longer lists the deleted child and will not delete it again, but host.view
    // dangles from here on.
    delete host.view;
    EXPECT_EQ(scheduler.activeTimerCount(), 0u) << "a destroyed view leaves no timer behind";
}

// With a scheduler the frame is scaled on the view workers' threads: the view shows
// nothing new until the picture comes back through the scheduler, and a paint never
// scales.
TEST(FrameView, ScaledPicturesComeBackThroughTheScheduler) {
    ManualScheduler scheduler;
    Host host(&scheduler);
    host.widget.show();
    host.view->setFrame(solid(32, 18, Qt::red));
    EXPECT_EQ(colourAt(host.grab(), 80, 45), QColor(Qt::black)) << "not yet back";
    EXPECT_EQ(host.view->rasterScaleCount(), 0) << "the paint did not scale";
    // The picture is back once the worker's hand-over has run on the main thread.
    bool handedOver = false;
    // The worker runs in real time, which the manual scheduler cannot advance, so the loop tries
    // about once a millisecond and gives up after 5000 attempts. runPending() returns how many
    // jobs it ran; a single frame was set, so the first one is the picture.
    for (int i = 0; i < 5000 && !handedOver; ++i) {
        handedOver = scheduler.runPending() > 0;
        if (!handedOver) QThread::msleep(1);
    }
    ASSERT_TRUE(handedOver);
    EXPECT_EQ(host.view->rasterScaleCount(), 1);
    EXPECT_EQ(colourAt(host.grab(), 80, 45), QColor(Qt::red));
}

// A frame of the view's own size is drawn as it is, at once: an output window's
// picture is made at the display's size.
TEST(FrameView, AFrameOfTheViewsOwnSizeIsDrawnWithoutScaling) {
    ManualScheduler scheduler;
    Host host(&scheduler, {160, 90});
    host.widget.show();
    host.view->setGravity(VideoGravity::resizeAspect);
    host.view->setFrame(paintedFrame(160, 90, {{QRect(0, 0, 80, 90), Qt::red}, {QRect(80, 0, 80, 90), Qt::blue}}));
    const QImage shot = host.grab();
    // The colours meet between columns 79 and 80, so a smoothing scaler or a shift by one pixel
    // would show in one of these two samples.
    EXPECT_EQ(colourAt(shot, 79, 45), QColor(Qt::red));
    EXPECT_EQ(colourAt(shot, 80, 45), QColor(Qt::blue)) << "pixel for pixel";
    EXPECT_EQ(host.view->rasterScaleCount(), 0);
    EXPECT_EQ(scheduler.runPending(), 0) << "no job, no hand-over";
}

// A see-through view lets what lies beneath show: 0.3 of the picture over the host.
TEST(FrameView, OpacityMixesThePictureWithWhatLiesBeneath) {
    Host host(nullptr);
    host.view->setFrame(solid(32, 18, Qt::white));
    // Over black the level is opacity * 255: 0.3 gives 76.5 and 0.5 gives 127.5, hence the
    // tolerance of 2.
    const struct {
        double opacity;
        int level;
    } cases[] = {{1.0, 255}, {0.3, 77}, {0.5, 128}, {0.0, 0}};
    for (const auto& c : cases) {
        host.view->setOpacity(c.opacity);
        const QColor seen = colourAt(host.grab(), 80, 45);
        EXPECT_NEAR(seen.red(), c.level, 2) << c.opacity;
        EXPECT_NEAR(seen.blue(), c.level, 2) << c.opacity;
    }
    EXPECT_EQ(host.view->rasterScaleCount(), 1) << "a change of opacity scales nothing";
}

// A network input's picture follows its frame buffer: each published frame is shown at
// once, and when the input stops receiving (no frame) the last picture stays.
TEST(NDIFrameView, ShowsEachPublishedFrameAndKeepsTheLastWhenTheInputStops) {
    RasterOnly raster;
    // Declared before the host, so the view, a child of the host, is gone before the buffer it was
    // given.
    NDIFrameBuffer buffer;
    buffer.setPixelBuffer(solid(32, 18, Qt::red));
    QWidget host;
    QPalette p = host.palette();
    p.setColor(QPalette::Window, Qt::black);
    host.setPalette(p);
    host.setAutoFillBackground(true);
    host.resize(160, 90);
    auto* view = new NDIFrameView(&buffer, VideoGravity::resizeAspect, nullptr, &host);
    view->setGeometry(host.rect());
    const auto centre = [&] { return colourAt(host.grab().toImage(), 80, 45); };
    EXPECT_EQ(centre(), QColor(Qt::red)) << "the frame already in the buffer";
    buffer.setPixelBuffer(solid(32, 18, Qt::blue));
    EXPECT_EQ(centre(), QColor(Qt::blue));
    // A null frame means something else here than in FrameView::setFrame(), where it clears the
    // picture.
    buffer.setPixelBuffer(nullptr);
    EXPECT_EQ(centre(), QColor(Qt::blue)) << "the input stopped: the last picture stays";
    buffer.setPixelBuffer(solid(32, 18, Qt::green));
    EXPECT_EQ(centre(), QColor(Qt::green)) << "and the next one replaces it";
}

TEST(FrameView, SoftwareOpenGLRenderersAreToldApart) {
    // The name LLVM alone decides nothing: it appears in a software renderer's string and in that
    // of a hardware driver. An empty string counts as hardware.
    const struct {
        const char* renderer;
        bool software;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa X11 swrast", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(FrameView::isSoftwareRenderer(c.renderer), c.software) << c.renderer;
}

// Runs where OpenGL can be had (under Xvfb, not under the offscreen platform).
TEST(FrameView, OpenGLPathDrawsTheSamePictureAsTheRasterPath) {
    if (!FrameView::openGLAvailable()) GTEST_SKIP() << "no OpenGL on this platform";
    // This host is not painted black, unlike the one in the raster tests, so the black bar has to
    // come from the view.
    QWidget host;
    host.resize(160, 160);
    auto* view = new FrameView(nullptr, &host);
    view->setGeometry(host.rect());
    ASSERT_EQ(view->renderPath(), FrameView::RenderPath::openGL);
    view->setFrame(paintedFrame(32, 18, {{QRect(0, 0, 16, 18), Qt::red}, {QRect(16, 0, 16, 18), Qt::blue}}));
    view->setGravity(VideoGravity::resizeAspect);
    host.show();
    QApplication::processEvents();
    const QImage shot = host.grab().toImage();
    EXPECT_EQ(colourAt(shot, 80, 10), QColor(Qt::black)) << "bar above";
    EXPECT_EQ(colourAt(shot, 20, 80), QColor(Qt::red));
    EXPECT_EQ(colourAt(shot, 140, 80), QColor(Qt::blue));
    // Zero also proves that the pixels above did not come from the raster path.
    EXPECT_EQ(view->rasterScaleCount(), 0) << "the GPU scales";
}
