#include "app/ConsoleAssembly.h"
#include "app/KalmoApp.h"
#include "core/Log.h"

#include <QApplication>

int main(int argc, char** argv) {
    kalmo::installLogHandler();
    QApplication::setOrganizationName(QStringLiteral("mervaloft"));
    QApplication::setApplicationName(QStringLiteral("Kalmo"));
    QApplication app(argc, argv);
    kalmo::KalmoApp kalmoApp(app);
    kalmo::assembleConsole(kalmoApp);
    kalmoApp.show();
    return app.exec();
}
