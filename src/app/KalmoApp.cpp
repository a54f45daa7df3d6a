#include "app/KalmoApp.h"

#include "app/SilentAudioRouter.h"
#include "audio/AudioEngine.h"
#include "control/OSCReceiver.h"
#include "core/QSettingsStore.h"
#include "core/QtScheduler.h"
#include "model/MixerState.h"
#include "sources/CaptureInputManager.h"
#include "sources/MediaFileInput.h"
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
    audioEngine_ = AudioEngine::createDefault();
    audioRouter_ = std::make_shared<SilentAudioRouter>();
    mixer_ = std::make_unique<MixerState>(audioRouter_, nullptr, *scheduler_, *settings_);
    captureManager_ = CaptureInputManager::createForSystem(*scheduler_);
    oscReceiver_ = std::make_unique<OSCReceiver>(*scheduler_);
    // Targets that have not joined the application yet stay absent; their commands do
    // nothing and their feedback reads as 0.
    oscReceiver_->configure(mixer_.get(), {}, {}, {}, {}, {}, {});

    mainWindow_ = std::make_unique<MainWindow>();
    // The application quits when its last window closes.
    app_.setQuitOnLastWindowClosed(true);
    connect(&app_, &QCoreApplication::aboutToQuit, this, &KalmoApp::applicationWillTerminate);
}

KalmoApp::~KalmoApp() { applicationWillTerminate(); }

void KalmoApp::show() {
    mainWindow_->show();
    if (started_) return;
    started_ = true;
    scheduler_->post([this] { mainWindowDidAppear(); });
}

void KalmoApp::mainWindowDidAppear() {
    captureManager_->refreshDevices();
    oscReceiver_->start();
}

void KalmoApp::applicationWillTerminate() {
    if (terminated_) return;
    terminated_ = true;
    oscReceiver_->stop();
    captureManager_->stopAll();
    // Media files stop with the same steps as the transport's pause.
    for (const InputRef& input : mixer_->inputs())
        if (auto* media = input->as<MediaFileInput>()) media->pause();
}

} // namespace kalmo
