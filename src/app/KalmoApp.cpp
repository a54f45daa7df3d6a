#include "app/KalmoApp.h"

#include "app/AppConsoleStartup.h"
#include "app/QuitSignals.h"
#include "audio/AudioEngine.h"
#include "control/OSCReceiver.h"
#include "control/RemoteCountdownTimerAdapter.h"
#include "core/Log.h"
#include "core/QSettingsStore.h"
#include "core/QtScheduler.h"
#include "mixer/MixerState.h"
#include "mixer/SilentAudioRouter.h"
#include "overlays/CountdownTimerManager.h"
#include "render/BusFrameRenderer.h"
#include "render/NDIOutputBroadcaster.h"
#include "sources/AudioDeviceInput.h"
#include "sources/AudioInputManager.h"
#include "sources/CaptureInputManager.h"
#include "sources/MediaFileInput.h"
#include "sources/NDIInputManager.h"
#include "sources/OMTInputManager.h"
#include "ui/main/ApplicationMenus.h"
#include "ui/main/CommandNotifications.h"
#include "ui/main/ContentView.h"
#include "ui/main/DarkAppearance.h"
#include "ui/main/MainWindow.h"
#include "ui/views/OutputWindowController.h"
#include "ui/views/QtDisplayList.h"
#include "ui/views/ScreenSelectionManager.h"
#include "ui/views/ShowOutputWindows.h"

#include <QApplication>
#include <csignal>
#include <malloc.h>
#include <cstring>

namespace kalmo {

// Components that have not joined the application yet keep their place in the order
// as a comment: the joystick reader, the music player, the sync test, the PIP window,
// the recorder, the PTZ cameras and their companion client, MIDI, lower thirds, the
// audio mixer window and the RTMP stream.
KalmoApp::KalmoApp(QApplication& app) : QObject(nullptr), app_(app) {
    scheduler_ = std::make_unique<QtScheduler>(this);
    settings_ = std::make_unique<QSettingsStore>();
    // (The joystick reader comes first, once it exists.)
    // A write to a socket whose peer has gone must return an error, not end the show.
    std::signal(SIGPIPE, SIG_IGN);
    // Pictures (a 1080p frame is 8 MB) are mapped apart from the heap and go back to the
    // system when freed. Otherwise the heap raises its threshold after the first one is
    // freed, and with decoders, renderers and views allocating and freeing them on many
    // threads, freed pictures stay in the threads' arenas and the resident memory creeps.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    applyDarkAppearance(app_);

    audioEngine_ = AudioEngine::createDefault();
    audioRouter_ = std::make_shared<SilentAudioRouter>();
    mixer_ = std::make_unique<MixerState>(audioRouter_, nullptr, *scheduler_, *settings_);
    // (The music player and its Program audio registration come here.)
    countdownTimer_ = std::make_shared<CountdownTimerManager>(*scheduler_);
    mixer_->setCountdownTimer(countdownTimer_);
    countdownTimer_->setMixer(mixer_.get());
    remoteCountdownTimer_ = std::make_shared<RemoteCountdownTimerAdapter>(countdownTimer_);
    // (The sync test comes here.)

    // The output windows follow the display list, so the list (still empty; the main
    // window fills it when it appears) is made with them.
    displayList_ = std::make_unique<QtDisplayList>();
    screenManager_ = std::make_unique<ScreenSelectionManager>(*displayList_);
    outputController_ = std::make_unique<OutputWindowController>(*scheduler_, *screenManager_);
    outputWindows_ = std::make_unique<ShowOutputWindows>(*mixer_, *scheduler_, countdownTimer_.get());
    outputWindows_->attach(*outputController_);
    // (The picture-in-picture window comes here.)

    captureManager_ = CaptureInputManager::createForSystem(*scheduler_);
    ndiManager_ = std::make_unique<NDIInputManager>(*scheduler_, audioEngine_.get());
    ndiManager_->configure(mixer_.get());
    omtManager_ = std::make_unique<OMTInputManager>(*scheduler_, audioEngine_.get());
    omtManager_->configure(mixer_.get());
    oscReceiver_ = std::make_unique<OSCReceiver>(*scheduler_);
    // (The recorder, the PTZ cameras, the companion PTZ client, the joystick's start,
    // MIDI with its LED feedback, lower thirds and the audio mixer window come here.)

    // The network outputs' clock starts with the main window.
    ndiOutputBroadcaster_ =
        std::make_unique<NDIOutputBroadcaster>(*scheduler_, std::make_shared<BusFrameRenderer>());
    ndiOutputBroadcaster_->configure(mixer_.get());
    // (The RTMP stream comes here.)
    // Targets that have not joined the application yet stay absent; their commands do
    // nothing and their feedback reads as 0.
    oscReceiver_->configure(mixer_.get(), remoteCountdownTimer_, {}, {}, {}, {}, {});

    mainWindow_ = std::make_unique<MainWindow>();
    // Closing the main window takes every output off its display.
    outputController_->watchMainWindow(mainWindow_.get());
    // The application quits when its last window closes.
    app_.setQuitOnLastWindowClosed(true);
    connect(&app_, &QCoreApplication::aboutToQuit, this, &KalmoApp::applicationWillTerminate);
    // A signal to end ends the show as closing the main window does.
    quitSignals_ = std::make_unique<QuitSignals>([this](int signal) { quitOnSignal(signal); });
}

KalmoApp::~KalmoApp() {
    applicationWillTerminate();
    // The content goes before the components it reads, the output windows closed at
    // shut-down too (they are deleted later): their views hand pictures back through
    // the scheduler.
    menus_.reset();
    mainWindow_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void KalmoApp::buildContent() {
    // Made when the content is first built, as the content is what needs it.
    audioInputManager_ = std::make_unique<AudioInputManager>(*audioEngine_, *scheduler_);

    AppConsoleStartup::Components c;
    c.captureManager = captureManager_.get();
    c.audioInputManager = audioInputManager_.get();
    c.ndiManager = ndiManager_.get();
    c.omtManager = omtManager_.get();
    c.ndiOutputBroadcaster = ndiOutputBroadcaster_.get();
    c.screenManager = screenManager_.get();
    c.oscReceiver = oscReceiver_.get();
    c.refreshAudioOutputDevices = refreshAudioOutputDevices;
    c.startMIDI = startMIDI;
    c.handProjectManagerReferences = handProjectManagerReferences;
    consoleStartup_ = std::make_unique<AppConsoleStartup>(std::move(c));

    ConsoleEnvironment env = environment_;
    env.mixer = mixer_.get();
    env.scheduler = scheduler_.get();
    env.startup = consoleStartup_.get();
    env.outputController = outputController_.get();
    env.screenManager = screenManager_.get();
    env.oscReceiver = oscReceiver_.get();
    if (!env.makeMediaFileInput) {
        QtScheduler* scheduler = scheduler_.get();
        AudioEngine* engine = audioEngine_.get();
        env.makeMediaFileInput = [scheduler, engine](const QString& path) -> std::shared_ptr<InputSource> {
            return MediaFileInput::open(path, *scheduler, engine);
        };
    }
    CommandNotifications& commands = env.commands ? *env.commands : CommandNotifications::defaultCenter();
    const bool hasProjectFiles = env.projectManager != nullptr;
    contentView_ = new ContentView(std::move(env), rows_, sheets_);
    mainWindow_->setCentralWidget(contentView_);
    menus_ = std::make_unique<ApplicationMenus>(*mainWindow_->menuBar(), *mixer_, commands);
    // Show files join with the project manager; until then their commands are disabled.
    menus_->setShowFileCommandsAvailable(hasProjectFiles);
}

void KalmoApp::show() {
    if (!contentView_) buildContent();
    mainWindow_->show();
}

void KalmoApp::quitOnSignal(int signal) {
    qCInfo(logCategory("App")).noquote() << QStringLiteral("%1: quitting in order").arg(strsignal(signal));
    mainWindow_->close();
    app_.quit();
}

void KalmoApp::applicationWillTerminate() {
    if (terminated_) return;
    terminated_ = true;
    // Every open movie file is finished before anything it records from goes away.
    if (finishRecordingForTermination) finishRecordingForTermination();
    outputController_->clearAll();
    oscReceiver_->stop();
    ndiOutputBroadcaster_->stopClock();
    // Every receiver stops, those of inputs in the show included, and the library goes.
    ndiManager_->stop();
    omtManager_->stop();
    captureManager_->stopAll();
    for (const InputRef& input : mixer_->inputs())
        // Media files stop with the same steps as the transport's pause.
        if (auto* media = input->as<MediaFileInput>()) {
            media->stopFadeTimer();
            media->pause();
        }
    if (shutdownAudioRouting) shutdownAudioRouting();
    if (audioInputManager_)
        for (const auto& device : audioInputManager_->devices()) device->stop();
    for (const InputRef& input : mixer_->inputs())
        if (auto* device = input->as<AudioDeviceInput>()) device->stop();
    if (stopSyncTest) stopSyncTest();
}

} // namespace kalmo
