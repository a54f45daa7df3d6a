#include "app/ConsoleAssembly.h"
#include "app/KalmoApp.h"
#include "core/LiveThreadPriority.h"
#include "core/Log.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    // First, so that every thread started from here on is live unless it says otherwise
    // (where the real-time policy is granted, only the live ones take it).
    kalmo::LiveThreadPriority::allowRealTime();
    kalmo::LiveThreadPriority::raise();
    kalmo::installLogHandler();
    QApplication::setOrganizationName(QStringLiteral("mervaloft"));
    QApplication::setApplicationName(QStringLiteral("Kalmo"));
    int status = 0;
    {
        QApplication app(argc, argv);
        kalmo::KalmoApp kalmoApp(app);
        kalmo::assembleConsole(kalmoApp);
        kalmoApp.show();
        status = app.exec();
    }
    // Everything of ours has shut down, in order, above. What is left are the libraries'
    // own exit-time destructors, and Qt Multimedia 6.4's drop its PulseAudio connections
    // without holding their main loop's lock: when the server speaks at that moment
    // (another client's stream starting or stopping) the process aborts inside libpulse
    // on its way out. Ending here leaves those connections to the system to close.
    std::fflush(nullptr);
    std::quick_exit(status);
}
