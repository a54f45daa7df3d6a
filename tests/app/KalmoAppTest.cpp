#include "app/KalmoApp.h"
#include "ui/main/MainWindow.h"

#include <QApplication>
#include <QTimer>
#include <csignal>
#include <gtest/gtest.h>

using namespace kalmo;

TEST(KalmoApp, ShowsTheMainWindowAndQuitsWhenItCloses) {
    int argc = 1;
    char name[] = "kalmo";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    KalmoApp kalmo(app);
    kalmo.show();

    MainWindow& window = kalmo.mainWindow();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.windowTitle(), "Kalmo");
    EXPECT_EQ(window.minimumSize(), QSize(900, 600));
    window.resize(200, 100);
    EXPECT_GE(window.width(), 900) << "the window never gets smaller than 900 x 600";
    EXPECT_GE(window.height(), 600);
    EXPECT_LT(app.palette().color(QPalette::Window).lightness(), 80) << "dark look";

    struct sigaction current {};
    sigaction(SIGPIPE, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_IGN);

    QTimer::singleShot(50, &window, [&] { window.close(); });
    QTimer watchdog;
    bool timedOut = false;
    watchdog.singleShot(10000, &app, [&] {
        timedOut = true;
        app.exit(2);
    });
    EXPECT_EQ(app.exec(), 0);
    EXPECT_FALSE(timedOut) << "closing the main window quits the application";
}
