/*
 * Tests the console's main view against the fakes of ConsoleFixture: what runs when it appears and
 * disappears, how its rows stack, and how Escape, sheets, tool windows and file drags reach it.
 * The fixture tests build a ContentView from environment(), drive it through clicks, posted
 * commands or events sent straight to widgets, and read the result from the view or from a fake
 * such as startup, outputs or pipWindow. Start steps, posted commands and the Escape monitor need
 * the view to be shown, so the tests of these call show() first. The plain MonitorsArea test
 * checks the split between monitors and DSK strip as arithmetic.
 */
#include "ui/UiTestSupport.h"
#include "ui/main/ConsoleFakes.h"
#include "ui/main/MainWindow.h"
#include "ui/main/MonitorsArea.h"
#include "ui/main/TopBarView.h"
#include "ui/views/KeyableBorderlessWindow.h"
#include "ui/style/ConsoleButton.h"
#include "ui/style/ConsolePalette.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {

class ContentViewTest : public ConsoleFixture {};

// Maker for a sheet. An empty dialog is enough, since the tests look at whether a sheet is up and
// not at what it holds. The dialog belongs to the parent it is given.
QDialog* makeSheet(QWidget* parent) { return new QDialog(parent); }

} // namespace

TEST_F(ContentViewTest, EveryAppearanceRunsTheStartStepsInOrderWithOneEscapeMonitor) {
    ContentView content(environment());
    // The fake asks this at the start steps and keeps the answers in escapeAtStep, which gives the
    // monitor's place among the steps. It has to be set before show(), which runs them.
    startup.escapeInstalled = [&] { return content.hasEscapeMonitor(); };
    EXPECT_TRUE(startup.steps.isEmpty()) << "nothing starts before the window appears";

    content.show();
    const QStringList order{"captureDevices", "audioInputDevices", "ndi",  "omt",  "outputClock",
                            "screens",        "audioOutputDevices", "osc", "midi", "projectManager"};
    EXPECT_EQ(startup.steps, order);
    // The monitor is installed after MIDI starts and before the project manager gets
    // its references.
    EXPECT_FALSE(startup.escapeAtStep[8]);
    // Counted from 0 in the order above, index 8 is midi and index 9 is projectManager.
    EXPECT_TRUE(startup.escapeAtStep[9]);

    // Appearing again runs every step again but keeps the one monitor.
    content.onAppear();
    // onAppear() ran without a hide in between, so the list doubles to 20 entries while the number
    // of monitors stays at one.
    EXPECT_EQ(startup.steps, order + order);
    EXPECT_EQ(content.findChildren<EscapeKeyMonitor*>().size(), 1);

    // Disappearing removes the monitor; the next appearance installs a new one.
    content.hide();
    EXPECT_FALSE(content.hasEscapeMonitor());
    EXPECT_TRUE(content.findChildren<EscapeKeyMonitor*>().isEmpty());
    content.show();
    // Three appearances of ten steps each make 30 entries.
    EXPECT_EQ(startup.steps.size(), 3 * order.size());
    EXPECT_EQ(content.findChildren<EscapeKeyMonitor*>().size(), 1);
}

TEST_F(ContentViewTest, TheMonitorTakesOutputsDownOnEscapeInAnOutputWindowOrAWindowOnTheirDisplay) {
    ContentView content(environment());
    content.show();
    // Outputs 1 and 3 share the main display, and the map is keyed by output. Taking the outputs
    // down shows as an empty map.
    outputs.setScreenForOutput({{1, mainDisplay()}, {3, mainDisplay()}});

    QWidget ordinary;
    ordinary.show();
    int reachedWindow = 0;
    // Counts the key presses that get as far as the window. Returning false lets the event go on,
    // so the counter itself changes nothing. A monitor that swallowed Escape would leave the count
    // at 1, for Space alone.
    struct Counter : QObject {
        int* n;
        explicit Counter(int* c) : n(c) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::KeyPress) ++*n;
            return false;
        }
    } counter(&reachedWindow);
    ordinary.installEventFilter(&counter);

    QKeyEvent other(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    // sendEvent delivers before it returns, so the effect can be read on the next line without
    // running the event loop.
    QApplication::sendEvent(&ordinary, &other);
    EXPECT_EQ(outputs.screenForOutput().size(), 2u) << "only Escape counts";

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&ordinary, &escape);
    EXPECT_TRUE(outputs.screenForOutput().empty());
    EXPECT_EQ(reachedWindow, 2) << "the key press still reaches its window";

    // Escape in an output window takes the outputs down too: an output covering the
    // only display can always be left.
    outputs.setScreenForOutput({{1, mainDisplay()}});
    // Built by hand and not shown; the key event sent to it is enough.
    KeyableBorderlessWindow outputWindow(displays.list.front(), new QWidget);
    QKeyEvent inOutput(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&outputWindow, &inOutput);
    EXPECT_TRUE(outputs.screenForOutput().empty());

    // Once the window has gone, Escape does nothing.
    content.hide();
    // The map is filled again after hide(), so an Escape that still had an effect would empty it.
    outputs.setScreenForOutput({{1, mainDisplay()}});
    QKeyEvent again(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&ordinary, &again);
    EXPECT_EQ(outputs.screenForOutput().size(), 1u);
}

TEST_F(ContentViewTest, RowsComeFromTheirMakersAndStackInOrder) {
    ConsoleRows rows;
    QStringList made;
    // Returns a maker that notes its name when it runs, so made gives the order in which the view
    // builds its rows. A height of 0 leaves the row free to stretch, any other is fixed. made is
    // captured by reference and has to outlive the calls.
    auto row = [&made](const QString& name, int height) {
        return [&made, name, height](QWidget* parent) {
            made << name;
            auto* w = new QWidget(parent);
            w->setObjectName(name);
            if (height) w->setFixedHeight(height);
            return w;
        };
    };
    rows.previewProgram = row("pp", 0);
    rows.dskStrip = row("dsk", 0);
    rows.transportControls = row("transport", 30);
    rows.inputStrip = row("strip", 120);
    // The scenes bar is left to its placeholder.
    ContentView content(environment(), rows);
    // The constructor already runs the makers, once each and before any show().
    EXPECT_EQ(made, (QStringList{"pp", "dsk", "transport", "strip"}));
    EXPECT_EQ(content.scenesBar()->objectName(), "scenesBarPlaceholder");
    EXPECT_EQ(content.monitorsArea()->previewProgram()->objectName(), "pp");

    content.resize(1200, 1000);
    content.show();
    // Eight rows, three of them dividers at 1, 4 and 6. QRect::bottom() is y + height - 1, so
    // below a row with y 0 and height 40 the next one starts at 39 + 1 = 40.
    const auto& stacked = content.stackedRows();
    ASSERT_EQ(stacked.size(), 8u);
    for (std::size_t i = 1; i < stacked.size(); ++i)
        EXPECT_EQ(stacked[i]->y(), stacked[i - 1]->geometry().bottom() + 1) << "row " << i << " follows the one above";
    EXPECT_EQ(stacked.front()->y(), 0);
    for (std::size_t i : {1u, 4u, 6u}) EXPECT_EQ(stacked[i]->height(), ContentView::dividerHeight);
    EXPECT_EQ(stacked.back()->geometry().bottom(), content.height() - 1) << "the scenes bar is the last row";

    const QWidget* monitors = content.monitorsArea();
    const QWidget* pp = content.monitorsArea()->previewProgram();
    const QWidget* dsk = content.monitorsArea()->dskStrip();
    const int m = ConsoleRows::standardMargin;
    // The monitors get 70 percent of the area, cut to a whole number, but at least 220. The
    // further limit that keeps room for the DSK strip does not come into play at this window size.
    EXPECT_EQ(pp->height(), std::max(220, int(0.7 * monitors->height())));
    EXPECT_EQ(pp->geometry(), QRect(m, m, monitors->width() - 2 * m, pp->height()));
    // One margin lies between the monitors and the strip, and the strip takes the rest of the
    // height down to dskBottomInset from the bottom.
    EXPECT_EQ(dsk->y(), pp->geometry().bottom() + 1 + m);
    EXPECT_EQ(dsk->geometry().bottom(), monitors->height() - 1 - MonitorsArea::dskBottomInset);
    EXPECT_EQ(content.transportControls()->x(), m);
    EXPECT_EQ(content.transportControls()->width(), content.width() - 2 * m);
    EXPECT_EQ(content.inputStrip()->width(), content.width()) << "the strip runs edge to edge";
}

TEST_F(ContentViewTest, TheWindowNeverGetsShorterThanTheConsoleNeeds) {
    ConsoleRows rows;
    // A strip 300 high makes the rows too tall for the window's usual minimum: with the 220 and 90
    // that the monitors and the DSK strip need, that is 610 before margins, dividers and the other
    // rows.
    rows.inputStrip = [](QWidget* parent) {
        auto* w = new QWidget(parent);
        w->setFixedHeight(300);
        return w;
    };
    MainWindow window;
    // The window takes ownership through setCentralWidget, so content is not deleted here.
    auto* content = new ContentView(environment(), rows);
    window.setCentralWidget(content);
    window.resize(MainWindow::minimumWidth, MainWindow::minimumHeight);
    window.show();
    // Layout requests are posted events; running them lets the window take over the content's
    // minimum before it is read.
    QApplication::processEvents();
    EXPECT_GE(window.minimumSize().width(), MainWindow::minimumWidth);
    EXPECT_GT(window.minimumSize().height(), MainWindow::minimumHeight) << "these rows need more than 600";
    // The window was resized to a height that is too low for these rows, so it has to grow to the
    // raised minimum.
    EXPECT_GE(window.height(), window.minimumSize().height());
    const MonitorsArea* monitors = content->monitorsArea();
    EXPECT_GE(monitors->height(), monitors->minimumSizeHint().height());
    EXPECT_LE(monitors->dskStrip()->geometry().bottom(), monitors->height() - 1) << "the DSK strip is not cut off";
    EXPECT_GE(monitors->dskStrip()->height(), MonitorsArea::minDskHeight);
}

TEST(MonitorsArea, NeverSqueezesTheMonitorsBelow220OrTheDskStripBelow90) {
    // An area height and the heights expected for the two parts. The width stays at 800, as it has
    // no part in the split.
    struct Case {
        int height;
        int previewProgram;
        int dsk;
    };
    const int m = 16;
    // Between about 314 and 433 the 0.7 share would leave the strip less than 90: the
    // monitors give way instead, down to 220.
    for (const Case& c : {Case{1000, 700, 1000 - 700 - 2 * m - 8}, Case{600, 420, 600 - 420 - 2 * m - 8},
                          Case{434, 303, 434 - 303 - 2 * m - 8}, Case{400, 400 - 2 * m - 8 - 90, 90},
                          Case{350, 220, 90}, Case{300, 220, 90}, Case{100, 220, 90}, Case{0, 220, 90}}) {
        // At 434 the share is 303.8, cut to 303, and 434 - 303 - 32 - 8 = 91 is left for the
        // strip. At 400 a share of 280 would leave 80, so the monitors get 270 and the strip 90.
        // From 350 down both stay at 220 and 90, even where the area is too short to hold them.
        const MonitorsGeometry g = MonitorsArea::geometryFor(QSize(800, c.height), m);
        EXPECT_EQ(g.previewProgram, QRect(m, m, 800 - 2 * m, c.previewProgram)) << c.height;
        EXPECT_EQ(g.dskStrip, QRect(m, c.previewProgram + 2 * m, 800 - 2 * m, c.dsk)) << c.height;
    }
    // The area asks for enough height that the two never overlap.
    MonitorsArea area(new QWidget, new QWidget, m);
    // With a margin of 16 this comes to 16 + 220 + 16 + 90 + 8 = 350. There the strip ends at 342
    // and its inset just fits; at 349 it still ends at 342, and the sum of 350 is one too many.
    const int h = area.minimumSizeHint().height();
    const MonitorsGeometry g = MonitorsArea::geometryFor(QSize(800, h), m);
    EXPECT_LE(g.dskStrip.bottom() + 1 + MonitorsArea::dskBottomInset, h);
    EXPECT_GT(MonitorsArea::geometryFor(QSize(800, h - 1), m).dskStrip.bottom() + 1 + MonitorsArea::dskBottomInset,
              h - 1)
        << "and no more than that";
}

TEST_F(ContentViewTest, SheetFlagsFollowTheirSheetsAndAbsentSheetsCannotOpen) {
    // Only help and the outputs settings get a maker. A sheet whose maker is left empty counts as
    // absent, which is what disables its button further down.
    ConsoleSheets sheets;
    sheets.help = makeSheet;
    sheets.outputsSettings = makeSheet;
    ContentView content(environment(), {}, sheets);
    content.show();

    ConsoleButton* outputsButton = content.topBar()->button("Outputs");
    ASSERT_TRUE(outputsButton);
    EXPECT_FALSE(outputsButton->isDisabled());
    outputsButton->click();
    EXPECT_TRUE(content.isSheetShown(ConsoleSheet::outputsSettings));
    QDialog* sheet = content.presentedSheet(ConsoleSheet::outputsSettings);
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    // The sheet closes itself; its flag goes back, so the button opens it again.
    sheet->reject();
    EXPECT_FALSE(content.isSheetShown(ConsoleSheet::outputsSettings));
    outputsButton->click();
    EXPECT_TRUE(content.isSheetShown(ConsoleSheet::outputsSettings));
    // Closing from the other side: clearing the flag takes the sheet away, so none is presented.
    content.setSheetShown(ConsoleSheet::outputsSettings, false);
    EXPECT_EQ(content.presentedSheet(ConsoleSheet::outputsSettings), nullptr);

    // Sheets whose views are not part of the show have their buttons disabled.
    for (const char* title : {"MIDI", "Audio", "Sync Test", "PTZ", "Music", "Lower 3rds"}) {
        ASSERT_TRUE(content.topBar()->button(title)) << title;
        EXPECT_TRUE(content.topBar()->button(title)->isDisabled()) << title;
    }
    // The flag stays down for a sheet without a maker, since there would be no dialog whose
    // closing could set it back.
    content.setSheetShown(ConsoleSheet::midiMapping, true);
    EXPECT_FALSE(content.isSheetShown(ConsoleSheet::midiMapping)) << "nothing to present";

    // The help command opens the help sheet while the window is shown.
    commands.post(CommandNotifications::showHelp);
    EXPECT_TRUE(content.isSheetShown(ConsoleSheet::help));
    content.presentedSheet(ConsoleSheet::help)->accept();
    EXPECT_FALSE(content.isSheetShown(ConsoleSheet::help));
    content.hide();
    commands.post(CommandNotifications::showHelp);
    EXPECT_FALSE(content.isSheetShown(ConsoleSheet::help)) << "a hidden window ignores the commands";
}

TEST_F(ContentViewTest, ToolWindowsOpenFromTheTopBarAndAbsentOnesAreDisabled) {
    {
        // The block destroys this view before the second one is built. The counts belong to the
        // fixture's fakes and carry on.
        ContentView content(environment());
        content.topBar()->button("PIP")->click();
        content.topBar()->button("Mixer")->click();
        EXPECT_EQ(pipWindow.shown, 1);
        EXPECT_EQ(mixerWindow.shown, 1);
    }
    // A null pointer marks a part as absent. Save and Recall both depend on the project manager,
    // so they are disabled together.
    ConsoleEnvironment env = environment();
    env.pipWindowController = nullptr;
    env.mixerWindowController = nullptr;
    env.projectManager = nullptr;
    ContentView content(env);
    for (const char* title : {"PIP", "Mixer", "Save", "Recall"})
        EXPECT_TRUE(content.topBar()->button(title)->isDisabled()) << title;
    content.topBar()->button("PIP")->click();
    // Still 1, from the click in the first block.
    EXPECT_EQ(pipWindow.shown, 1) << "a disabled button does nothing";
    EXPECT_FALSE(content.topBar()->button("PIP Mix")->isDisabled()) << "the mixer is always there";
}

TEST_F(ContentViewTest, AFileDragOverTheWindowIsOutlinedInGreenUntilItLeaves) {
    ContentView content(environment());
    content.resize(1000, 800);
    content.show();
    // A point on the left side of the outline, half way down the height of 800.
    const QPoint inset(ContentView::dropHighlightInset, 400);
    // Takes a new picture at each call, so the colour is that of the moment.
    auto pixel = [&](QPoint at) { return settledShot(content).pixel(at); };
    const QRgb green = ConsolePalette::accentGreen().rgb();
    EXPECT_NE(pixel(inset), green);

    QMimeData text;
    text.setText("no files");
    // The events are built by hand, so no real drag has to run. Each one only points to its
    // QMimeData, which has to live as long as the event.
    QDragEnterEvent plain(QPoint(500, 400), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&content, &plain);
    EXPECT_FALSE(content.isDropTargeted()) << "only file drags count";

    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/clips/a.mov")});
    QDragEnterEvent enter(QPoint(500, 400), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&content, &enter);
    // Qt sends the later move and drop events to a widget only if it accepted the enter event.
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(content.isDropTargeted());
    EXPECT_EQ(pixel(inset), green);
    EXPECT_NE(pixel(QPoint(2, 400)), green) << "inset from the edge";

    QDragLeaveEvent leave;
    QApplication::sendEvent(&content, &leave);
    EXPECT_FALSE(content.isDropTargeted());
    EXPECT_NE(pixel(inset), green);
}
