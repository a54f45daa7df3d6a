#include "app/KalmoApp.h"

#include "core/QSettingsStore.h"
#include "core/QtScheduler.h"
#include "ui/main/DarkAppearance.h"
#include "ui/main/MainWindow.h"

#include <QApplication>
#include <csignal>

namespace kalmo {

KalmoApp::KalmoApp(QApplication& app) : QObject(nullptr), app_(app) {
    // A write to a socket whose peer has gone must return an error, not end the show.
    std::signal(SIGPIPE, SIG_IGN);
    applyDarkAppearance(app_);

    scheduler_ = std::make_unique<QtScheduler>(this);
    settings_ = std::make_unique<QSettingsStore>();
    mainWindow_ = std::make_unique<MainWindow>();

    // The application quits when its last window closes.
    app_.setQuitOnLastWindowClosed(true);
}

KalmoApp::~KalmoApp() = default;

void KalmoApp::show() { mainWindow_->show(); }

} // namespace kalmo
