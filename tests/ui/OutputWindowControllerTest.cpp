/*
 * Checks how the output window controller turns assignments of outputs to displays into open
 * windows, and how it retries full screen. A fake display list and window factory stand in for the
 * desktop, and the factory's log of each window tells where it opened, how often full screen was
 * asked for and whether it closed. Time moves only through `scheduler.advance`, so the retry
 * delays can be checked to the millisecond.
 */
#include "core/ManualScheduler.h"
#include "ui/ViewsFakes.h"
#include "ui/views/OutputWindowController.h"
#include "ui/views/ScreenSelectionManager.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {

// Counts the give-up messages written while it lives.
class GiveUpCounter {
public:
    // Qt takes a plain function as message handler, which cannot reach an object, so the count is
    // static and each new counter starts it again from zero.
    GiveUpCounter() {
        count = 0;
        previous_ = qInstallMessageHandler(&GiveUpCounter::handle);
    }
    ~GiveUpCounter() { qInstallMessageHandler(previous_); }
    static inline int count = 0;

private:
    // Messages of other kinds are dropped while the counter lives, not passed on to the previous
    // handler.
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtCriticalMsg && message.contains("gave up after 16 attempts")) ++count;
    }
    QtMessageHandler previous_;
};

class OutputWindowsTest : public ::testing::Test {
protected:
    OutputWindowsTest() {
        displays.set({{"D", "m", "1", QRect(0, 0, 1920, 1080), {}},
                      {"E", "m", "2", QRect(1920, 0, 1920, 1080), {}}});
        D = screens.availableScreens()[0].id;
        E = screens.availableScreens()[1].id;
        controller.configure(&factory);
    }
    // The logs of the windows still open, by output.
    std::map<qint64, QString> openDisplays() const {
        // Should two open windows have the same output, the later one is reported.
        std::map<qint64, QString> out;
        for (const auto& log : factory.opened)
            if (!log->closed) out[log->output] = log->display;
        return out;
    }

    // The controller is declared after the objects it uses, so it is destroyed before them.
    ManualScheduler scheduler;
    FakeDisplayList displays;
    ScreenSelectionManager screens{displays};
    FakeWindowFactory factory;
    OutputWindowController controller{scheduler, screens};
    std::uint32_t D = 0, E = 0;
};

} // namespace

TEST_F(OutputWindowsTest, AssignmentsOpenMoveShareAndCloseWindows) {
    controller.setScreen(screens.availableScreens()[0], 1);
    EXPECT_EQ(openDisplays(), (std::map<qint64, QString>{{1, "D"}}));
    // This call takes the whole assignment, unlike `setScreen`, which changes one output: an
    // output left out of the map loses its window.
    controller.setScreenForOutput({{1, D}});
    EXPECT_EQ(factory.opened.size(), 1u) << "the same display again opens nothing new";

    controller.setScreenForOutput({{1, E}});
    EXPECT_EQ(openDisplays(), (std::map<qint64, QString>{{1, "E"}})) << "moved in one call";
    EXPECT_TRUE(factory.opened[0]->closed);

    controller.setScreenForOutput({{1, E}, {2, E}});
    EXPECT_EQ(openDisplays(), (std::map<qint64, QString>{{1, "E"}, {2, "E"}})) << "one display, two windows";

    controller.setScreenForOutput({{1, E}, {2, E}, {3, 12345}});
    EXPECT_EQ(openDisplays().size(), 2u) << "an unknown display opens nothing";
    EXPECT_EQ(controller.screenForOutput().at(3), 12345u) << "and the assignment stays";

    controller.setScreen(std::nullopt, 2);
    EXPECT_EQ(openDisplays(), (std::map<qint64, QString>{{1, "E"}}));

    controller.clearAll();
    EXPECT_TRUE(openDisplays().empty());
    EXPECT_TRUE(controller.openWindows().empty());
}

TEST_F(OutputWindowsTest, NothingOpensBeforeTheControllerIsConfigured) {
    OutputWindowController fresh(scheduler, screens);
    fresh.setScreenForOutput({{1, D}, {2, E}});
    EXPECT_TRUE(fresh.openWindows().empty());
    fresh.configure(&factory);
    // The assignment made before `configure` was kept, and handing it back now opens both windows.
    fresh.setScreenForOutput(fresh.screenForOutput());
    EXPECT_EQ(fresh.openWindows(), (std::map<qint64, std::uint32_t>{{1, D}, {2, E}}));
}

TEST_F(OutputWindowsTest, FullScreenAtTheFirstAttemptTakesOneStepAndOneCheck) {
    GiveUpCounter giveUps;
    controller.setScreenForOutput({{1, D}});
    const auto& log = factory.opened.at(0);
    scheduler.advance(0.032);
    EXPECT_EQ(log->fullScreenRequests, 0) << "the first step comes after 0.033 s";
    scheduler.advance(0.002);
    EXPECT_EQ(log->fullScreenRequests, 1);
    EXPECT_EQ(scheduler.activeTimerCount(), 1u) << "the check is pending";
    // This brings the clock to 0.284 s, just past the check due at 0.033 + 0.25 = 0.283 s.
    scheduler.advance(0.25);
    EXPECT_EQ(scheduler.activeTimerCount(), 0u) << "confirmed, nothing more runs";
    scheduler.advance(10);
    EXPECT_EQ(log->fullScreenRequests, 1);
    EXPECT_EQ(giveUps.count, 0);
}

TEST_F(OutputWindowsTest, AWindowThatNeverGoesFullScreenIsTriedSixteenTimesAndGivenUpOnce) {
    GiveUpCounter giveUps;
    factory.fullScreenWorks = false;
    controller.setScreenForOutput({{1, D}});
    double total = 0;
    // Each failed attempt costs its delay and a check of 0.25 s. The delays add up to 45 x 0.033 +
    // 7 x 0.3 = 3.585 s and the checks to 4 s, so the controller gives up at 7.585 s.
    for (int a = 0; a <= 15; ++a) total += OutputWindowController::attemptDelay(a) + 0.25;
    scheduler.advance(total - 0.01);
    EXPECT_EQ(giveUps.count, 0);
    scheduler.advance(0.02);
    EXPECT_EQ(factory.opened[0]->fullScreenRequests, 16);
    EXPECT_EQ(giveUps.count, 1);
    scheduler.advance(60);
    EXPECT_EQ(giveUps.count, 1);
    EXPECT_FALSE(factory.opened[0]->closed) << "the window stays as it is";

    // The delay grows by 0.033 s per attempt up to 0.3 s: attempt 8 waits 9 x 0.033 = 0.297 s, and
    // attempt 9 is held at the limit instead of 0.33 s.
    EXPECT_DOUBLE_EQ(OutputWindowController::attemptDelay(0), 0.033);
    EXPECT_DOUBLE_EQ(OutputWindowController::attemptDelay(8), 0.297);
    EXPECT_DOUBLE_EQ(OutputWindowController::attemptDelay(9), 0.3);
    EXPECT_DOUBLE_EQ(OutputWindowController::attemptDelay(15), 0.3);
}

TEST_F(OutputWindowsTest, AWindowOffItsDisplayIsNotToggledUntilItGetsThere) {
    factory.startOnTarget = false;
    controller.setScreenForOutput({{1, D}});
    const auto& log = factory.opened[0];
    // Three attempts pass by their delays alone, because without a full-screen request there is no
    // 0.25 s check to wait for. The fourth follows after 4 x 0.033 = 0.132 s.
    scheduler.advance(0.033 + 0.066 + 0.099);
    EXPECT_EQ(log->fullScreenRequests, 0);
    log->onTarget = true;
    scheduler.advance(0.132);
    EXPECT_EQ(log->fullScreenRequests, 1) << "the fourth attempt finds it on its display";
}

TEST_F(OutputWindowsTest, ClosingAWindowCancelsItsPendingRetries) {
    GiveUpCounter giveUps;
    factory.fullScreenWorks = false;
    controller.setScreenForOutput({{1, D}});
    // Three attempts have failed by now, at 0.283, 0.599 and 0.948 s, and the fourth is still
    // waiting, so a timer is armed when the window closes.
    scheduler.advance(1.0);
    controller.setScreenForOutput({});
    EXPECT_EQ(scheduler.activeTimerCount(), 0u) << "no step of a closed window stays armed";
    scheduler.advance(60);
    EXPECT_EQ(giveUps.count, 0) << "no false give-up for a window that is gone";

    // A window closed and opened again for the same output runs only its own attempts.
    factory.fullScreenWorks = true;
    controller.setScreenForOutput({{1, D}});
    controller.setScreenForOutput({{1, E}});
    scheduler.advance(1.0);
    // Index 0 is the window from the first half of the test; 1 opened on D and was replaced by 2
    // on E before any time passed.
    EXPECT_EQ(factory.opened[1]->fullScreenRequests, 0) << "closed before its first step";
    EXPECT_EQ(factory.opened[2]->fullScreenRequests, 1);
}

TEST_F(OutputWindowsTest, AnUnpluggedDisplayClosesItsWindowsWhichReturnWithIt) {
    controller.setScreenForOutput({{1, D}, {2, E}});
    // A copy, since the next call replaces the list.
    const std::vector<DisplayInfo> both = displays.list;
    displays.set({both[1]});
    EXPECT_EQ(openDisplays(), (std::map<qint64, QString>{{2, "E"}}));
    EXPECT_EQ(controller.screenForOutput().size(), 2u) << "the assignment stands";
    // The display's return alone reopens the window; the assignment is not set again.
    displays.set(both);
    EXPECT_EQ(openDisplays(), (std::map<qint64, QString>{{1, "D"}, {2, "E"}}));
}

TEST_F(OutputWindowsTest, ClosingTheMainWindowOrQuittingTakesEveryOutputDown) {
    QObject mainWindow;
    controller.watchMainWindow(&mainWindow);
    controller.setScreenForOutput({{1, D}, {2, E}});
    QCloseEvent close;
    QCoreApplication::sendEvent(&mainWindow, &close);
    EXPECT_TRUE(controller.screenForOutput().empty());
    EXPECT_TRUE(openDisplays().empty());

    controller.setScreenForOutput({{1, D}});
    // Code outside QCoreApplication cannot emit this signal, so it is invoked by name. The direct
    // call runs the connected handlers at once, and the application itself goes on for the tests
    // that follow.
    QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection);
    EXPECT_TRUE(openDisplays().empty());
}
