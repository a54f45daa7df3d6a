/*
 * Checks how the remaining time is turned into a readout (text, colour, size and place) and how
 * that readout is drawn and dragged. A manually advanced clock drives the timer manager, so a test
 * reaches a given second without waiting. Most checks call the preview's static functions with a
 * timer and an area; the dragging and screenshot tests use real widgets that read the same
 * manager, which holds the display mode and the picture-in-picture position.
 */
#include "core/ManualScheduler.h"
#include "overlays/CountdownTimerManager.h"
#include "ui/UiTestSupport.h"
#include "ui/views/CountdownTimerPreview.h"

#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {

using Preview = CountdownTimerPreview;

class CountdownReadout : public ::testing::Test {
protected:
    // Counts the manager down to `seconds` left from its 1-minute or 2-minute preset.
    void leave(int seconds) {
        // Up to 60 seconds the 1-minute preset serves, above that the 2-minute one: leave(90)
        // starts 120 s and advances 30. A value above 120 would ask for a negative advance.
        timer.startPreset(seconds > 60 ? 1 : 0);
        scheduler.advance(double((seconds > 60 ? 120 : 60) - seconds));
        ASSERT_EQ(timer.remainingSeconds(), seconds);
    }
    // Declared before the timer, which is built on a reference to it and must be destroyed first.
    ManualScheduler scheduler;
    CountdownTimerManager timer{scheduler};
};

const QColor white(Qt::white), orange(255, 149, 0), red(255, 59, 48);

} // namespace

TEST_F(CountdownReadout, TextAndColourFollowTheTimeLeft) {
    struct Case {
        int seconds;
        QString text;
        QColor colour;
    };
    // The pairs 61/60 and 1/0 sit on either side of the colour changes: white turns orange at
    // exactly 60 seconds left, and red comes at 0.
    const Case cases[] = {
        {120, "02:00", white}, {61, "01:01", white}, {60, "01:00", orange},
        {1, "00:01", orange},  {0, "Time's up", red},
    };
    for (const auto& c : cases) {
        leave(c.seconds);
        for (auto mode : {CountdownTimerDisplayMode::fullScreen, CountdownTimerDisplayMode::pip}) {
            timer.setDisplayMode(mode);
            const Preview::Readout r = Preview::readout(timer, {640, 360});
            EXPECT_EQ(r.text.text, c.text) << c.seconds;
            EXPECT_EQ(r.text.color, c.colour) << c.seconds;
            EXPECT_GE(r.text.strokeWidth, 1.5);
        }
    }
}

TEST_F(CountdownReadout, FullScreenFitsTheWidthAndPipIsSmall) {
    const QSizeF area(640, 360);
    const Preview::Readout full = Preview::readout(timer, area);
    EXPECT_TRUE(full.fullScreen);
    EXPECT_EQ(full.center, QPointF(320, 180));
    EXPECT_EQ(full.hitArea, QRectF(0, 0, 640, 360));
    // 0.92 * 640 is 588.8, so the width must lie between 548.8 and 596.8; the slack absorbs font
    // differences and whole-pixel sizes.
    EXPECT_LE(full.textSize.width(), 0.92 * 640 + 8) << "shrunk to the width";
    EXPECT_GE(full.textSize.width(), 0.92 * 640 - 40);
    EXPECT_NEAR(full.text.strokeWidth, full.text.font.pixelSize() * 0.05, 0.5);

    leave(0);
    const Preview::Readout up = Preview::readout(timer, area);
    EXPECT_LT(up.text.font.pixelSize(), full.text.font.pixelSize()) << "the longer text gets a smaller font";

    timer.setDisplayMode(CountdownTimerDisplayMode::pip);
    leave(90);
    const Preview::Readout pip = Preview::readout(timer, area);
    EXPECT_FALSE(pip.fullScreen);
    // 0.12 * 360 is 43.2, which rounds to 43 pixels.
    EXPECT_EQ(pip.text.font.pixelSize(), qRound(0.12 * 360)) << "narrow enough: not shrunk";
    EXPECT_EQ(pip.hitArea.size(), pip.textSize + QSizeF(12, 12));
    EXPECT_EQ(pip.hitArea.center(), pip.center);

    // Minutes do not roll over into hours. This comes last because leave() relies on preset 0
    // being one minute.
    timer.setPresetMinutes(0, 999);
    timer.startPreset(0);
    EXPECT_EQ(Preview::readout(timer, area).text.text, "999:00");
}

TEST_F(CountdownReadout, PipCentreStaysInsideTheArea) {
    const QSizeF area(400, 200), text(100, 40);
    struct Case {
        const char* name;
        QPointF position;
        QSizeF area;
        QPointF expected;
    };
    // The centre keeps half the text plus a margin of 6 from each edge, here 56 by 26. In the 80
    // by 30 area the limits cross (56 against 24 across), and the right and bottom limits win,
    // giving (24, 4).
    const Case cases[] = {
        {"default near the bottom right", {0.82, 0.82}, area, {328, 164}},
        {"bottom-right corner", {1, 1}, area, {400 - 56, 200 - 26}},
        {"top-left corner", {0, 0}, area, {56, 26}},
        {"too narrow: left of the middle", {0.5, 0.5}, {80, 30}, {80 - 56, 30 - 26}},
    };
    for (const auto& c : cases) EXPECT_EQ(Preview::pipCenter(c.position, c.area, text), c.expected) << c.name;
}

TEST_F(CountdownReadout, OutlineOffsetsGoRoundTheText) {
    // The comparison includes the order: column by column from the left, without the centre point.
    const std::vector<QPointF> expected{{-2, -2}, {-2, 0}, {-2, 2}, {0, -2}, {0, 2}, {2, -2}, {2, 0}, {2, 2}};
    EXPECT_EQ(OutlinedText::outlineOffsets(2), expected);
    EXPECT_TRUE(OutlinedText::outlineOffsets(0).empty());
}

TEST_F(CountdownReadout, DraggingMovesTheSharedPositionWithinTheArea) {
    struct Case {
        QPointF location;
        QPointF stored;
    };
    const Case cases[] = {
        {{100, 50}, {0.25, 0.25}}, {{-30, 50}, {0, 0.25}}, {{500, 260}, {1, 1}}, {{400, 0}, {1, 0}}};
    for (const auto& c : cases) EXPECT_EQ(Preview::dragPosition(c.location, {400, 200}), c.stored);

    timer.setDisplayMode(CountdownTimerDisplayMode::pip);
    Preview view(timer);
    Preview other(timer);
    view.resize(400, 200);
    other.resize(800, 400);
    const QPoint start = view.currentReadout().center.toPoint();
    QTest::mousePress(&view, Qt::LeftButton, {}, start);
    QTest::mouseMove(&view, QPoint(100, 50));
    // The position is the pointer's share of the view, 100/400 and 50/200, whatever point of the
    // readout was pressed.
    EXPECT_EQ(timer.pipPosition(), QPointF(0.25, 0.25));
    EXPECT_EQ(other.currentReadout().center.x(),
              std::max(200.0, other.currentReadout().textSize.width() / 2 + Preview::pipMargin))
        << "every readout follows";
    QMouseEvent away(QEvent::MouseMove, QPointF(-50, 900), QPointF(-50, 900), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &away);
    EXPECT_EQ(timer.pipPosition(), QPointF(0, 1)) << "clamped to the area";
    const Preview::Readout r = view.currentReadout();
    // The stored position may be the very corner; the margin is applied when the readout is
    // placed.
    EXPECT_EQ(r.center, QPointF(r.textSize.width() / 2 + 6, 200 - r.textSize.height() / 2 - 6));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(0, 199));

    // A press beside the readout does not move it.
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(399, 0));
    // Still exactly 1: the release at y = 199, which would be 0.995, stored nothing either.
    EXPECT_EQ(timer.pipPosition(), QPointF(0, 1));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(399, 0));
}

TEST_F(CountdownReadout, ScreenshotDrawsTheColouredDigitsOnBlackOrOverThePicture) {
    Preview view(timer);
    view.resize(320, 180);
    const auto count = [](const QImage& img, const QRect& area, const QColor& c) {
        int n = 0;
        // QRect's bottom and right are inclusive, hence <=. Exact colour matches leave out blended
        // edge pixels.
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (img.pixelColor(x, y) == c) ++n;
        return n;
    };
    const QImage full = view.grab().toImage();
    EXPECT_EQ(colourAt(full, 2, 2), QColor(Qt::black));
    EXPECT_EQ(colourAt(full, 317, 177), QColor(Qt::black));
    EXPECT_GT(count(full, full.rect(), orange), 200) << "01:00 is the last minute";

    timer.setDisplayMode(CountdownTimerDisplayMode::pip);
    QWidget under;
    under.resize(320, 180);
    under.setAutoFillBackground(true);
    QPalette p = under.palette();
    p.setColor(QPalette::Window, Qt::blue);
    under.setPalette(p);
    view.setParent(&under);
    view.move(0, 0);
    // Changing the parent hides a widget, so it must be shown again to appear in the parent's
    // grab.
    view.show();
    const QImage pip = under.grab().toImage();
    EXPECT_EQ(colourAt(pip, 10, 10), QColor(Qt::blue)) << "PIP mode has no background";
    // The view fills its parent from (0, 0), so its coordinates are also the picture's.
    const QRect box = view.currentReadout().hitArea.toRect();
    EXPECT_GT(count(pip, box, orange), 20);
    EXPECT_GT(count(pip, box, QColor(Qt::black)), 20) << "the outline";
    EXPECT_EQ(count(pip, QRect(0, 0, 320, 90), orange), 0) << "the default position is low on the right";
    // The parent is destroyed before the view and would delete it as a child, though it lives on
    // the stack.
    view.setParent(nullptr);
}
