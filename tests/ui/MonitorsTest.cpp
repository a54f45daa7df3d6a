/*
 * Tests the monitor row from its sizing arithmetic up to the pixels it paints. Most row tests call
 * build(), which puts recording pictures into the panes and fakes behind the controls, then act on
 * the mixer or click buttons and read captions, logs or colours. The last two leave the picture
 * factory out, so the row makes its real layers and the tests inspect those. Fades run on the
 * fixture's manual scheduler and move only when a test advances it, which makes every mid-fade
 * value exact and repeatable.
 */
#include "mixer/MixerFakes.h"
#include "sources/StillImageInput.h"
#include "ui/MainPanelsFakes.h"
#include "ui/OperatorInput.h"
#include "ui/UiTestSupport.h"
#include "ui/main/BusPane.h"
#include "ui/main/LevelMeterView.h"
#include "ui/main/MonitorFit.h"
#include "ui/main/PreviewProgramView.h"
#include "ui/main/RecordControl.h"
#include "ui/main/StatusDotButton.h"
#include "ui/style/ConsoleButton.h"
#include "ui/style/ConsoleFocusRules.h"
#include "ui/style/ConsolePalette.h"
#include "ui/style/MiniVUMeter.h"
#include "ui/views/CrossfadeInputView.h"
#include "ui/views/WideCanvasView.h"

#include <QLabel>
#include <QMessageBox>
#include <QTest>

using namespace kalmo;
using namespace kalmo::test;

// The picture is the largest one of the given aspect that fits. An area of 1600x400 is wider than
// 16:9, so the height decides and the width becomes 400 * 16/9 = 711.1; 400x900 is taller, so the
// width decides and the height becomes 400 * 9/16 = 225.
TEST(MonitorFit, PictureKeepsItsAspectInsideTheArea) {
    const double wide = 16.0 / 9.0;
    const struct {
        QSizeF area;
        double aspect;
        QSizeF picture;
    } cases[] = {
        {{1600, 900}, wide, {1600, 900}},     // exact
        {{1600, 400}, wide, {400 * wide, 400}},  // very wide: limited by the height
        {{400, 900}, wide, {400, 225}},       // very tall: limited by the width
        {{640, 0}, wide, {640, 0}},           // no height: kept as offered, no division by zero
        {{640, -3}, wide, {640, -3}},
        {{3200, 900}, 32.0 / 9.0, {3200, 900}},
        {{1600, 900}, 32.0 / 9.0, {1600, 450}},
    };
    for (const auto& c : cases) {
        const QSizeF got = monitorPictureSize(c.area, c.aspect);
        EXPECT_NEAR(got.width(), c.picture.width(), 1e-9) << c.area.width() << "x" << c.area.height();
        EXPECT_NEAR(got.height(), c.picture.height(), 1e-9) << c.area.width() << "x" << c.area.height();
    }
    // The first argument tells whether the pane shows the composed canvas. Just then does the
    // canvas mode count, and of the modes tried here dual4k alone widens the picture.
    EXPECT_DOUBLE_EQ(monitorAspect(false, CanvasMode::dual4k), 16.0 / 9.0) << "a single input is always 16:9";
    EXPECT_DOUBLE_EQ(monitorAspect(true, CanvasMode::dual4k), 32.0 / 9.0);
    EXPECT_DOUBLE_EQ(monitorAspect(true, CanvasMode::uhd), 16.0 / 9.0);
    EXPECT_DOUBLE_EQ(monitorAspect(true, CanvasMode::hd), 16.0 / 9.0);
}

TEST(BusPaneSpec, PreviewIsGreenAndSingleProgramIsRedAndComposed) {
    // Each role's spec is compared as a whole, so a change to its title, colour or any flag shows
    // up here.
    EXPECT_EQ(busPaneSpec(MonitorRole::preview),
              (BusPaneSpec{"PREVIEW", ConsolePalette::previewGreen(), false, false, true}));
    EXPECT_EQ(busPaneSpec(MonitorRole::program),
              (BusPaneSpec{"PROGRAM", ConsolePalette::programRed(), true, true, false}));
}

namespace {

// Pictures made by the test: each records the inputs handed to it and draws nothing.
struct PictureLog {
    bool composited = false;
    bool crossfade = false;
    std::vector<QString> inputs;
};

// The log is shared with the test, which can go on reading it whatever becomes of the picture. The
// widget belongs to its Qt parent, so this class holds a plain pointer and does not delete it.
class LoggingPicture : public MonitorPicture {
public:
    LoggingPicture(std::shared_ptr<PictureLog> log, QWidget* parent) : log_(std::move(log)), widget_(new QWidget(parent)) {}
    QWidget* widget() override { return widget_; }
    void setInput(const InputRef& input) override {
        // A null input is logged as a dash, which keeps "set to nothing" distinct from "never
        // set".
        log_->inputs.push_back(input ? input->base()->name() : QStringLiteral("-"));
    }

private:
    std::shared_ptr<PictureLog> log_;
    QWidget* widget_;
};

class MonitorRow : public MixerFixture {
protected:
    // The tests address these inputs by the names A and B, and selectPreview counts them from 1.
    MonitorRow() { addPlainInputs(3); }

    // Kept out of the constructor so that a test can prepare things first, as the key test does
    // with its focus rules. The size is set before showing, and the event loop then runs once so
    // that the layout is in place when geometry is read.
    void build() {
        MonitorRowPeers peers;
        peers.recorder = &recorder;
        peers.programLevel = &programLevel;
        peers.pictures = [this](bool composited, bool crossfade, QWidget* parent) {
            auto log = std::make_shared<PictureLog>();
            log->composited = composited;
            log->crossfade = crossfade;
            // Logged in order of creation: the panes test relies on Preview's picture being first
            // and Program's second.
            logs.push_back(log);
            return std::make_unique<LoggingPicture>(log, parent);
        };
        row = std::make_unique<PreviewProgramView>(*mixer, peers);
        row->resize(1400, 400);
        row->show();
        QCoreApplication::processEvents();
    }

    FakeRecorder recorder;
    FakeLevelMeter programLevel;
    std::vector<std::shared_ptr<PictureLog>> logs;
    // Declared last and so destroyed first, while the recorder, the meter and the logs it was
    // given still exist.
    std::unique_ptr<PreviewProgramView> row;
};

} // namespace

TEST_F(MonitorRow, PanesShowPreviewAndProgramInputsOrNoSource) {
    build();
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_FALSE(logs[0]->composited);
    EXPECT_FALSE(logs[0]->crossfade);
    EXPECT_TRUE(logs[1]->composited);
    EXPECT_TRUE(logs[1]->crossfade);
    EXPECT_EQ(row->previewPane()->captionText(), "No source");
    EXPECT_EQ(row->programPane()->captionText(), "No source");

    mixer->selectPreview(2);
    EXPECT_EQ(row->previewPane()->captionText(), "B");
    EXPECT_EQ(logs[0]->inputs.back(), "B");
    QTest::mouseClick(row->cutButton(), Qt::LeftButton);
    EXPECT_EQ(row->programPane()->captionText(), "B");
    EXPECT_EQ(logs[1]->inputs.back(), "B");
    // Removing an input that is on Program must empty the pane's caption, not leave the old name
    // standing.
    mixer->removeInput(id("B"));
    EXPECT_EQ(row->programPane()->captionText(), "No source");

    EXPECT_TRUE(row->cutButton()->isActive());
    EXPECT_FALSE(row->fadeButton()->isActive());
    EXPECT_EQ(row->fadeButton()->title(), "Fade");
}

// The keyboard after a click on CUT, FADE or RECORD: Space, held with the keyboard's
// repeats, and Enter act nowhere; the click acted once.
TEST_F(MonitorRow, AClickedConsoleButtonActsOnceWhateverKeysFollow) {
    ConsoleFocusRules rules;
    build();
    ASSERT_TRUE(showActive(*row));
    mixer->setProgramInputID(optId("A"));
    mixer->setPreviewInputID(optId("B"));
    // Reading this state also advances the clock, so a fade started by the click is finished
    // before the buses are compared; otherwise "after" could be read in the middle of it.
    const auto buses = [this] {
        scheduler.advance(5.0);  // any fade has ended
        return label(mixer->programInputID()) + "/" + label(mixer->previewInputID());
    };
    struct Case {
        const char* name;
        QAbstractButton* button;
        std::function<QString()> state;
    };
    // The cases share one mixer and run in order, so each takes its own "before" instead of
    // expecting fixed names. For the recorder the state is its list of calls, where a second press
    // would add another word.
    const Case cases[] = {
        {"cut", row->cutButton(), buses},
        {"fade", row->fadeButton(), buses},
        {"record", row->recordControl()->recordButton(), [this] { return recorder.calls.join(' '); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString before = c.state();
        QTest::mouseClick(c.button, Qt::LeftButton);
        const QString after = c.state();
        EXPECT_NE(after, before) << "the click acts";
        EXPECT_EQ(c.button->focusPolicy(), Qt::NoFocus);
        // Space is held with 8 repeats and Return pressed without any, both sent to the row after
        // the click, when a button that took focus would receive them.
        holdKey(*row, Qt::Key_Space, Qt::NoModifier, 8, QStringLiteral(" "));
        holdKey(*row, Qt::Key_Return, Qt::NoModifier, 0, QStringLiteral("\r"));
        EXPECT_EQ(c.state(), after) << "a key pressed the button again";
    }
}

TEST_F(MonitorRow, ProgramPictureFollowsTheCanvasAspectAndPreviewStaysSixteenByNine) {
    build();
    // The rectangle has whole pixels, so the ratio is slightly off. One pixel of height matters
    // twice as much at 32:9: for a picture 100 high it shifts the ratio by about 0.036, against
    // 0.018 at 16:9, hence the wider tolerance there.
    const auto ratio = [](QRect r) { return double(r.width()) / r.height(); };
    EXPECT_NEAR(ratio(row->programPane()->pictureRect()), 16.0 / 9.0, 0.02);
    mixer->setCanvasMode(CanvasMode::dual4k);
    EXPECT_NEAR(ratio(row->programPane()->pictureRect()), 32.0 / 9.0, 0.05);
    EXPECT_NEAR(ratio(row->previewPane()->pictureRect()), 16.0 / 9.0, 0.02);
    mixer->setCanvasMode(CanvasMode::uhd);
    EXPECT_NEAR(ratio(row->programPane()->pictureRect()), 16.0 / 9.0, 0.02);
}

TEST_F(MonitorRow, TallyColoursFrameTheMonitors) {
    build();
    const QImage shot = settledShot(*row);
    const auto borderAt = [&](BusPane* pane) {
        // pictureRect() is in the pane's coordinates; adding the pane's position converts it to
        // those of the row's screenshot.
        const QRect r = pane->pictureRect().translated(pane->pos());
        return colourAt(shot, r.left() + 1, r.center().y());
    };
    const auto insideAt = [&](BusPane* pane) {
        const QRect r = pane->pictureRect().translated(pane->pos());
        // Twelve pixels in from both edges is past the border. The logging picture paints nothing,
        // so the panel background shows there.
        return colourAt(shot, r.left() + 12, r.top() + 12);
    };
    EXPECT_EQ(borderAt(row->previewPane()).rgb(), ConsolePalette::previewGreen().rgb());
    EXPECT_EQ(borderAt(row->programPane()).rgb(), ConsolePalette::programRed().rgb());
    EXPECT_EQ(insideAt(row->previewPane()).rgb(), ConsolePalette::panelBackground().rgb());
    // The Preview title sits at the left with the capture button at its right; Program's is centred.
    EXPECT_LT(row->previewPane()->titleLabel()->geometry().center().x(), row->previewPane()->width() / 4);
    EXPECT_NEAR(row->programPane()->titleLabel()->geometry().center().x(), row->programPane()->width() / 2, 2);
}

TEST_F(MonitorRow, StillCaptureWithoutPreviewShowsTheFailureAlert) {
    build();
    // Nothing has been put on Preview since build(), so there is no picture to capture.
    QTest::mouseClick(row->captureButton(), Qt::LeftButton);
    EXPECT_TRUE(row->snapshotFailed());
    ASSERT_NE(row->stillFailureAlert(), nullptr);
    EXPECT_EQ(row->stillFailureAlert()->windowTitle(), PreviewProgramView::stillFailureTitle);
    EXPECT_EQ(row->stillFailureAlert()->text(), PreviewProgramView::stillFailureMessage);
    // Dismissing the alert must clear the failure flag as well.
    row->stillFailureAlert()->reject();
    EXPECT_FALSE(row->snapshotFailed());
}

TEST_F(MonitorRow, CentreColumnCarriesTheControlsAndMeters) {
    build();
    EXPECT_TRUE(row->recordControl()->recordButton()->isEnabled());
    // The meter is set after the row was built, so the value can arrive only through the row's
    // observer.
    programLevel.set(0.5f);
    EXPECT_FLOAT_EQ(row->programMeter()->shownLevel(), 0.5f);
    EXPECT_FLOAT_EQ(row->recordingMeter()->shownLevel(), 0.0f) << "no recording level given";
    EXPECT_EQ(row->programMeter()->toolTip(), "Main output's audio level");
}

TEST_F(MonitorRow, WithoutAFactoryPreviewIsTheCrossfadingLayerAndProgramTheCanvas) {
    // No factory, recorder or level meter is given, so this also checks that the row can be built
    // without them.
    MonitorRowPeers peers;
    peers.scheduler = &scheduler;
    PreviewProgramView plain(*mixer, peers);
    plain.resize(1200, 400);
    mixer->selectPreview(1);
    auto* previewLayer = plain.previewPane()->findChild<CrossfadeInputView*>();
    ASSERT_NE(previewLayer, nullptr);
    ASSERT_TRUE(previewLayer->input());
    EXPECT_EQ(previewLayer->input()->id(), id("A"));
    EXPECT_FALSE(previewLayer->crossfadeEnabled()) << "Preview switches without a fade";
    EXPECT_EQ(plain.previewPane()->findChild<WideCanvasView*>(), nullptr);
    auto* canvas = plain.programPane()->findChild<WideCanvasView*>();
    ASSERT_NE(canvas, nullptr);
    // The cut moves A from Preview to Program, and the canvas has to pick it up although the view
    // has not been shown yet.
    mixer->cut();
    ASSERT_TRUE(canvas->programInput());
    EXPECT_EQ(canvas->programInput()->id(), id("A"));
    // The tally borders lie over the real pictures too.
    plain.show();
    QCoreApplication::processEvents();
    const QImage shot = settledShot(plain);
    for (BusPane* pane : {plain.previewPane(), plain.programPane()}) {
        const QRect r = pane->pictureRect().translated(pane->pos());
        // The real pictures do paint, so a border drawn beneath them would be hidden at this
        // pixel.
        EXPECT_EQ(colourAt(shot, r.left() + 1, r.center().y()).rgb(), pane->borderColor().rgb()) << pane->title().toStdString();
    }
    EXPECT_FLOAT_EQ(plain.programMeter()->shownLevel(), 0.0f);
    EXPECT_EQ(plain.programMeter()->meter()->segmentCount(), 20);
    EXPECT_EQ(plain.programMeter()->meter()->orientation(), Qt::Vertical);
}

// The Program monitor dissolves: mid-fade and with the T-bar it shows both inputs in
// their proportions, never the outgoing one whole until the end.
TEST_F(MonitorRow, TheProgramMonitorDissolvesAndFollowsTheTBar) {
    const auto red = add(StillImageInput::colorCard("Red", QColor(255, 0, 0)));
    const auto blue = add(StillImageInput::colorCard("Blue", QColor(0, 0, 255)));
    MonitorRowPeers peers;
    peers.scheduler = &scheduler;
    PreviewProgramView view(*mixer, peers);
    view.resize(1200, 400);
    view.show();
    // The window must be on screen before the first screenshot is taken.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    mixer->setPreviewInputID(red->id());
    mixer->cut();
    mixer->setPreviewInputID(blue->id());
    const auto programCentre = [&] {
        const QImage shot = screenShot(view);
        const QRect r = view.programPane()->pictureRect().translated(view.programPane()->pos());
        return colourAt(shot, r.center().x(), r.center().y());
    };
    // How much of red and of blue the centre shows.
    const auto expectMix = [&](double redShare, const char* when) {
        // The two shares add up to 1, so a dip through black or a hard switch fails at the
        // midpoint. Neither card has any green, so the slightest trace of it comes from something
        // else. At a share of 0.75, red is about 191 and blue about 64.
        const QColor c = programCentre();
        EXPECT_NEAR(c.red(), 255 * redShare, 4) << when;
        EXPECT_NEAR(c.blue(), 255 * (1 - redShare), 4) << when;
        EXPECT_EQ(c.green(), 0) << when;
    };
    expectMix(1.0, "red on Program");

    mixer->fade(blue->id(), 2.0);
    expectMix(1.0, "the fade starts from the outgoing picture");
    // 0.5 of 2.0 seconds is a quarter of the fade, which leaves 0.75 of the outgoing red.
    scheduler.advance(0.5);
    expectMix(0.75, "a quarter into the fade");
    scheduler.advance(0.5);
    expectMix(0.5, "half way");
    scheduler.advance(1.0);
    expectMix(0.0, "the fade has ended");

    // The T-bar takes red (now on Preview) back in, and the monitor follows it.
    mixer->setManualTransitionProgress(0.3);
    expectMix(0.3, "T-bar at 0.3");
    mixer->setManualTransitionProgress(0.6);
    expectMix(0.6, "T-bar at 0.6");
    mixer->setManualTransitionProgress(0.2);
    expectMix(0.2, "T-bar back to 0.2");
    mixer->setManualTransitionProgress(1.0);
    expectMix(1.0, "T-bar at the end");
}
