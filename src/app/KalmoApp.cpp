#include "app/KalmoApp.h"

#include "audio/SilentAudioRouter.h"
#include "audio/AudioEngine.h"
#include "control/OSCReceiver.h"
#include "core/QSettingsStore.h"
#include "core/QtScheduler.h"
#include "model/MixerState.h"
#include "overlays/CountdownTimerManager.h"
#include "overlays/RemoteCountdownTimerAdapter.h"
#include "render/BusFrameRenderer.h"
#include "render/NDIOutputBroadcaster.h"
#include "sources/AudioDeviceInput.h"
#include "sources/AudioInputManager.h"
#include "sources/CaptureInputManager.h"
#include "sources/MediaFileInput.h"
#include "sources/NDIInputManager.h"
#include "sources/OMTInputManager.h"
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
    countdownTimer_ = std::make_shared<CountdownTimerManager>(*scheduler_);
    mixer_->setCountdownTimer(countdownTimer_);
    countdownTimer_->setMixer(mixer_.get());
    remoteCountdownTimer_ = std::make_shared<RemoteCountdownTimerAdapter>(countdownTimer_);
    captureManager_ = CaptureInputManager::createForSystem(*scheduler_);
    audioInputManager_ = std::make_unique<AudioInputManager>(*audioEngine_, *scheduler_);
    ndiManager_ = std::make_unique<NDIInputManager>(*scheduler_, audioEngine_.get());
    ndiManager_->configure(mixer_.get());
    omtManager_ = std::make_unique<OMTInputManager>(*scheduler_, audioEngine_.get());
    omtManager_->configure(mixer_.get());
    // The network outputs' clock starts with the main window.
    ndiOutputBroadcaster_ =
        std::make_unique<NDIOutputBroadcaster>(*scheduler_, std::make_shared<BusFrameRenderer>());
    ndiOutputBroadcaster_->configure(mixer_.get());
    oscReceiver_ = std::make_unique<OSCReceiver>(*scheduler_);
    // Targets that have not joined the application yet stay absent; their commands do
    // nothing and their feedback reads as 0.
    oscReceiver_->configure(mixer_.get(), remoteCountdownTimer_, {}, {}, {}, {}, {});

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
    audioInputManager_->refreshDevices();
    ndiManager_->start();
    omtManager_->start();
    ndiOutputBroadcaster_->startClock();
    oscReceiver_->start();
}

void KalmoApp::applicationWillTerminate() {
    if (terminated_) return;
    terminated_ = true;
    oscReceiver_->stop();
    ndiOutputBroadcaster_->stopClock();
    // Every receiver stops, those of inputs in the show included, and the library goes.
    ndiManager_->stop();
    omtManager_->stop();
    captureManager_->stopAll();
    for (const auto& device : audioInputManager_->devices()) device->stop();
    for (const InputRef& input : mixer_->inputs()) {
        // Media files stop with the same steps as the transport's pause.
        if (auto* media = input->as<MediaFileInput>()) media->pause();
        if (auto* device = input->as<AudioDeviceInput>()) device->stop();
    }
}

} // namespace kalmo
