#include "app/KalmoApp.h"

#include "app/AppConsoleStartup.h"
#include "app/QuitSignals.h"
#include "app/MixerWindowOpener.h"
#include "app/MusicMIDIBindingAdapter.h"
#include "app/MusicPlayerControlsAdapter.h"
#include "app/PictureInPictureToolWindow.h"
#include "app/ProjectFileCommands.h"
#include "app/ProjectMIDIBindingsAdapter.h"
#include "app/ProjectMusicPlaylistAdapter.h"
#include "app/ProjectOutputScreensAdapter.h"
#include "audio/AudioEngine.h"
#include "audiorouting/AudioRoutingManager.h"
#include "audiorouting/MusicPlaylistManager.h"
#include "audiorouting/SyncTestManager.h"
#include "cameras/AvahiServiceDiscovery.h"
#include "cameras/DrovikPTZClient.h"
#include "cameras/EvdevJoystickInput.h"
#include "cameras/KalmoTallyBroadcaster.h"
#include "cameras/PTZCameraManager.h"
#include "cameras/PTZJoystickReader.h"
#include "cameras/TallyCoordinator.h"
#include "control/OSCReceiver.h"
#include "control/RemoteCountdownTimerAdapter.h"
#include "core/Log.h"
#include "control/RemoteLowerThirdsAdapter.h"
#include "control/RemoteMusicPlayerAdapter.h"
#include "core/QSettingsStore.h"
#include "core/QtScheduler.h"
#include "midi/AlsaMIDIPort.h"
#include "midi/MIDIReceiver.h"
#include "mixer/MixerState.h"
#include "overlays/CountdownTimerManager.h"
#include "overlays/LowerThirdsManager.h"
#include "project/LeftoverSweep.h"
#include "project/ProjectLeftovers.h"
#include "project/ProjectManager.h"
#include "platform/SecretServiceStore.h"
#include "record/RTMPStreamManager.h"
#include "record/RecordingClock.h"
#include "record/RecordingJournal.h"
#include "render/SharedPictures.h"
#include "record/RecordingManager.h"
#include "render/BusFrameRenderer.h"
#include "render/NDIOutputBroadcaster.h"
#include "sources/AudioDeviceInput.h"
#include "sources/AudioInputManager.h"
#include "sources/CaptureInputManager.h"
#include "sources/FfmpegMediaPlayer.h"
#include "sources/MediaFileInput.h"
#include "sources/NDIInputManager.h"
#include "sources/OMTInputManager.h"
#include "ui/audio/MixerWindowController.h"
#include "ui/main/ApplicationMenus.h"
#include "ui/main/CommandNotifications.h"
#include "ui/main/ContentView.h"
#include "ui/main/DarkAppearance.h"
#include "ui/main/MainWindow.h"
#include "ui/overlays/PictureInPictureWindowController.h"
#include "ui/record/RecordingFolderPanel.h"
#include "ui/style/ConsoleFocusRules.h"
#include "ui/style/ShortcutRepeatGuard.h"
#include "ui/views/OutputWindowController.h"
#include "ui/views/QtDisplayList.h"
#include "ui/views/ScreenSelectionManager.h"
#include "ui/views/ShowOutputWindows.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <csignal>
#include <malloc.h>
#include <algorithm>
#include <cstring>

namespace kalmo {

KalmoApp::KalmoApp(QApplication& app) : QObject(nullptr), app_(app) {
    scheduler_ = std::make_unique<QtScheduler>(this);
    settings_ = std::make_unique<QSettingsStore>();
    joystickReader_ = std::make_unique<PTZJoystickReader>(*scheduler_, std::make_unique<EvdevJoystickInput>());
    // A write to a socket whose peer has gone must return an error, not end the show.
    std::signal(SIGPIPE, SIG_IGN);
    // Pictures (a 1080p frame is 8 MB) are mapped apart from the heap and go back to the
    // system when freed. Otherwise the heap raises its threshold after the first one is
    // freed, and with decoders, renderers and views allocating and freeing them on many
    // threads, freed pictures stay in the threads' arenas and the resident memory creeps.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    applyDarkAppearance(app_);
    focusRules_ = std::make_unique<ConsoleFocusRules>();
    shortcutRepeatGuard_ = std::make_unique<ShortcutRepeatGuard>();

    audioEngine_ = AudioEngine::createDefault();
    audioRouter_ = std::make_shared<AudioRoutingManager>(*audioEngine_, *scheduler_);
    mixer_ = std::make_unique<MixerState>(audioRouter_, nullptr, *scheduler_, *settings_);
    audioRouter_->attach(mixer_.get());
    // The music plays on the system's default output, whatever device Program uses.
    musicPlaylist_ = std::make_shared<MusicPlaylistManager>(
        *scheduler_, [scheduler = scheduler_.get(), engine = audioEngine_.get()](const QString& path) {
            return std::make_unique<FfmpegMediaPlayer>(path, *scheduler, engine);
        });
    mixer_->setStandaloneAudioContributors({StandaloneAudioContributor{musicPlaylist_->id(), musicPlaylist_}});
    mixer_->setMusicPlaylist(musicPlaylist_);
    musicPlaylist_->bind(mixer_.get());
    remoteMusicPlayer_ = std::make_shared<RemoteMusicPlayerAdapter>(musicPlaylist_);
    musicControls_ = std::make_unique<MusicPlayerControlsAdapter>(*musicPlaylist_);
    countdownTimer_ = std::make_shared<CountdownTimerManager>(*scheduler_);
    mixer_->setCountdownTimer(countdownTimer_);
    countdownTimer_->setMixer(mixer_.get());
    remoteCountdownTimer_ = std::make_shared<RemoteCountdownTimerAdapter>(countdownTimer_);
    syncTest_ = std::make_shared<SyncTestManager>(*audioEngine_, *scheduler_);
    syncTest_->setMixer(mixer_.get());
    syncTest_->setAudioRouter(audioRouter_.get());

    // The output windows follow the display list, so the list (still empty; the main
    // window fills it when it appears) is made with them.
    // The shut-down order runs first at quit: before anything else that hears the quit
    // (the output controller takes its windows down then), the files are finished.
    connect(&app_, &QCoreApplication::aboutToQuit, this, &KalmoApp::applicationWillTerminate);
    app_.installEventFilter(this);
    displayList_ = std::make_unique<QtDisplayList>();
    screenManager_ = std::make_unique<ScreenSelectionManager>(*displayList_);
    outputController_ = std::make_unique<OutputWindowController>(*scheduler_, *screenManager_);
    outputWindows_ = std::make_unique<ShowOutputWindows>(*mixer_, *scheduler_, countdownTimer_.get());
    outputWindows_->attach(*outputController_);
    pipWindowController_ = std::make_unique<PictureInPictureWindowController>();
    pipWindowController_->setMixer(mixer_.get());
    pipToolWindow_ = std::make_unique<PictureInPictureToolWindow>(*pipWindowController_);
    environment_.pipWindowController = pipToolWindow_.get();

    captureManager_ = CaptureInputManager::createForSystem(*scheduler_);
    ndiManager_ = std::make_unique<NDIInputManager>(*scheduler_, audioEngine_.get());
    ndiManager_->configure(mixer_.get());
    omtManager_ = std::make_unique<OMTInputManager>(*scheduler_, audioEngine_.get());
    omtManager_->configure(mixer_.get());
    oscReceiver_ = std::make_unique<OSCReceiver>(*scheduler_);
    // The recorder: its level meter runs from here on; quitting finishes its files first.
    sharedPictures_ = std::make_shared<SharedPictures>(
        *scheduler_, [scheduler = scheduler_.get()](double now, double period) {
            return RecordingClock::beatNearest(*scheduler, now, period);
        });
    recordingManager_ = std::make_shared<RecordingManager>(*scheduler_, *settings_);
    recordingManager_->attach(mixer_.get());
    recordingManager_->setSharedPictures(sharedPictures_);
    // Files a crash left in fragments are finished now, off the main thread.
    recordingManager_->setJournal(std::make_shared<RecordingJournal>(RecordingJournal::defaultFolder()));
    recordingManager_->repairUnfinishedFiles();
    // What a save or a new show left when an earlier run ended in the middle of it (a
    // partly copied file, a blank show file) goes, off the main thread.
    projectLeftovers_ = std::make_shared<ProjectLeftovers>(ProjectLeftovers::defaultFolder());
    leftoverSweep_ = std::make_unique<LeftoverSweep>(*projectLeftovers_);
    finishRecordingForTermination = [this] {
        RecordingManager& recorder = *recordingManager_;
        recorder.finishForTermination();
        finishWithShowRunning([&recorder] { return recorder.unfinishedFileCount() == 0; },
                              RecordingManager::quitWaitSeconds, [&recorder](double seconds) {
                                  recorder.waitForWriters(seconds);
                                  recorder.abandonUnfinishedFiles();
                              });
    };
    // PTZ cameras: one VISCA client per saved address, the companion PTZ client (it
    // browses at once), and the joystick, which opens its devices now.
    serviceDiscovery_ = std::make_unique<AvahiServiceDiscovery>(*scheduler_);
    cameraManager_ = std::make_shared<PTZCameraManager>(*settings_);
    cameraManager_->configure(mixer_.get());
    cameraManager_->reconnect();
    ptzClient_ = std::make_unique<DrovikPTZClient>(*scheduler_, serviceDiscovery_.get());
    ptzClient_->start();
    joystickReader_->setCameraManager(cameraManager_.get());
    joystickReader_->setSpeedSync(ptzClient_.get());
    joystickReader_->start();
    // MIDI with its LED feedback; its client starts with the main window.
    midiReceiver_ = std::make_unique<MIDIReceiver>(*scheduler_, std::make_unique<AlsaMIDIPort>());
    midiReceiver_->configure(mixer_.get(), recordingManager_, cameraManager_, remoteMusicPlayer_,
                            remoteCountdownTimer_);
    projectMIDI_ = std::make_shared<ProjectMIDIBindingsAdapter>(*midiReceiver_);
    projectMIDIBindings = projectMIDI_;
    projectMusic_ = std::make_shared<ProjectMusicPlaylistAdapter>(*musicPlaylist_);
    projectMusicPlaylist = projectMusic_;
    musicMIDI_ = std::make_unique<MusicMIDIBindingAdapter>(*midiReceiver_);
    musicMIDIBinding = musicMIDI_.get();
    {
        QtScheduler* scheduler = scheduler_.get();
        AudioEngine* engine = audioEngine_.get();
        lowerThirds_ = std::make_shared<LowerThirdsManager>([scheduler, engine](const QString& path) {
            return MediaFileInput::open(path, *scheduler, engine);
        });
        lowerThirds_->setMixer(mixer_.get());
        remoteLowerThirds_ = std::make_shared<RemoteLowerThirdsAdapter>(lowerThirds_);
    }
    mixerWindowController_ = std::make_unique<MixerWindowController>(*scheduler_);
    mixerWindowController_->setMixer(mixer_.get());
    mixerWindowController_->setProgramAudioLevelMeter(&audioRouter_->programAudioLevelMeter());
    mixerWindowController_->setRecordingAudioLevelMeter(&recordingManager_->audioLevelMeter());
    mixerWindowOpener_ = std::make_unique<MixerWindowOpener>(*mixerWindowController_);

    // The network outputs' clock starts with the main window.
    // One composition a period of each picture, for the outputs, the recording and the stream.
    ndiOutputBroadcaster_ = std::make_unique<NDIOutputBroadcaster>(*scheduler_, std::make_shared<BusFrameRenderer>(),
                                                                   nullptr, sharedPictures_);
    ndiOutputBroadcaster_->configure(mixer_.get());
    // The RTMP stream, its key in the desktop's secret service when one answers.
    keyStore_ = SecretServiceStore::connect(*scheduler_);
    streamManager_ = std::make_shared<RTMPStreamManager>(*scheduler_, *settings_, keyStore_.get());
    streamManager_->setSharedPictures(sharedPictures_);
    streamManager_->setMixer(mixer_.get());
    oscReceiver_->configure(mixer_.get(), remoteCountdownTimer_, recordingManager_, cameraManager_, remoteMusicPlayer_,
                            streamManager_, remoteLowerThirds_);

    mainWindow_ = std::make_unique<MainWindow>();
    pipWindowController_->setParentWindow(mainWindow_.get());
    recordingManager_->setFolderChooser(
        [window = mainWindow_.get(), scheduler = scheduler_.get()](RecordingManager::FolderAnswer answer) {
            RecordingFolderPanel::open(window, *scheduler, std::move(answer));
        });
    // Closing the main window takes every output off its display.
    outputController_->watchMainWindow(mainWindow_.get());
    // The application quits when its last window closes.
    app_.setQuitOnLastWindowClosed(true);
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
    {
        QtScheduler* scheduler = scheduler_.get();
        AudioEngine* engine = audioEngine_.get();
        projectManager_ = std::make_unique<ProjectManager>(
            [scheduler, engine](const QString& path) { return MediaFileInput::open(path, *scheduler, engine); },
            *scheduler);
        projectManager_->setLeftovers(projectLeftovers_);
        projectScreens_ = std::make_shared<ProjectOutputScreensAdapter>(*screenManager_, *outputController_);
        projectCommands_ = std::make_unique<ProjectFileCommands>(*projectManager_);
    }
    // Tally of the NDI cameras and the network tally service; the NDI manager leaves
    // the cameras' lamps to it from now on.
    ndiManager_->setDrivesTally(false);
    tallyCoordinator_ = std::make_unique<TallyCoordinator>(
        *mixer_, *scheduler_, *settings_, std::make_unique<KalmoTallyBroadcaster>(serviceDiscovery_.get()));

    AppConsoleStartup::Components c;
    c.captureManager = captureManager_.get();
    c.audioInputManager = audioInputManager_.get();
    c.ndiManager = ndiManager_.get();
    c.omtManager = omtManager_.get();
    c.ndiOutputBroadcaster = ndiOutputBroadcaster_.get();
    c.screenManager = screenManager_.get();
    c.oscReceiver = oscReceiver_.get();
    c.refreshAudioOutputDevices = [router = audioRouter_.get()] {
        router->setAvailableOutputDevices(router->enumerateOutputDevices());
    };
    c.midiReceiver = midiReceiver_.get();
    c.handProjectManagerReferences =
        handProjectManagerReferences ? handProjectManagerReferences : [this] { handProjectReferences(); };
    consoleStartup_ = std::make_unique<AppConsoleStartup>(std::move(c));

    ConsoleEnvironment env = environment_;
    env.mixer = mixer_.get();
    env.scheduler = scheduler_.get();
    env.startup = consoleStartup_.get();
    env.outputController = outputController_.get();
    env.screenManager = screenManager_.get();
    env.oscReceiver = oscReceiver_.get();
    if (!env.projectManager) env.projectManager = projectCommands_.get();
    if (!env.musicPlaylist) env.musicPlaylist = musicControls_.get();
    if (!env.mixerWindowController) env.mixerWindowController = mixerWindowOpener_.get();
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

void KalmoApp::handProjectReferences() {
    ProjectManager& p = *projectManager_;
    p.setMixer(mixer_.get());
    p.setCaptureManager(captureManager_.get());
    p.setNDIManager(ndiManager_.get());
    p.setOMTManager(omtManager_.get());
    p.setAudioInputManager(audioInputManager_.get());
    p.setOutputScreens(projectScreens_);
    if (!projectMIDIBindings.expired()) p.setMIDIBindings(projectMIDIBindings);
    if (!projectMusicPlaylist.expired()) p.setMusicPlaylist(projectMusicPlaylist);
}

void KalmoApp::show() {
    if (!contentView_) buildContent();
    mainWindow_->show();
}

void KalmoApp::quitOnSignal(int signal) {
    // A show being saved is written whole first, the window saying so meanwhile.
    if (contentView_ && contentView_->holdQuitUntilSaved([this, signal] { quitOnSignal(signal); })) {
        qCInfo(logCategory("App")).noquote()
            << QStringLiteral("%1: quitting once the show is saved").arg(strsignal(signal));
        finishRecordingsAtOnce();
        return;
    }
    qCInfo(logCategory("App")).noquote() << QStringLiteral("%1: quitting in order").arg(strsignal(signal));
    // The files are finished while the outputs still show the show; then the windows go.
    applicationWillTerminate();
    mainWindow_->close();
    app_.quit();
}

bool KalmoApp::eventFilter(QObject* watched, QEvent* event) {
    // Closing the main window, or quitting, while the show is being saved: the window
    // stays, saying so, until the show is written; then the same close or quit happens.
    const bool quitting = watched == &app_ && event->type() == QEvent::Quit;
    const bool closing = mainWindow_ && watched == mainWindow_.get() && event->type() == QEvent::Close;
    if ((quitting || closing) && contentView_ &&
        contentView_->holdQuitUntilSaved([this, quitting] {
            if (quitting)
                app_.quit();
            else
                mainWindow_->close();
        })) {
        finishRecordingsAtOnce();
        event->ignore();
        return true;
    }
    if (quitting) applicationWillTerminate();
    return QObject::eventFilter(watched, event);
}

void KalmoApp::finishWithShowRunning(const std::function<bool()>& done, double seconds,
                                     const std::function<void(double)>& lastResort) {
    if (done()) return;
    const double deadline = scheduler_->now() + seconds;
    {
        // The main loop keeps turning (outputs, meters, the writers' notes) while the
        // writers finish on their threads.
        QEventLoop loop;
        TimerHandle poll = scheduler_->every(finishPollSeconds, [&] {
            if (done() || scheduler_->now() >= deadline) loop.quit();
        });
        loop.exec();
        poll.cancel();
    }
    // A loop ended early (the application was told to quit meanwhile) leaves the rest of
    // the time to a plain wait.
    if (!done()) lastResort(std::max(0.0, deadline - scheduler_->now()));
}

void KalmoApp::finishRecordingsAtOnce() {
    // A quit waiting for the show's save ends the recording now, as any quit does: its
    // files are handed to their writers to be finished meanwhile.
    if (recordingManager_) recordingManager_->finishForTermination();
}

void KalmoApp::applicationWillTerminate() {
    if (terminated_) return;
    terminated_ = true;
    // The start's sweep ends before its next file while the rest shuts down.
    if (leftoverSweep_) leftoverSweep_->requestStop();
    // A save the quit no longer waits for is left to its worker; nothing waits for it.
    if (projectManager_) projectManager_->abandonSave();
    // Every open movie file is finished before anything it records from goes away.
    if (finishRecordingForTermination) finishRecordingForTermination();
    // A running stream is ended properly, so the server does not wait for it.
    streamManager_->finishForTermination();
    finishWithShowRunning([stream = streamManager_.get()] { return stream->closingCount() == 0; },
                          RTMPStreamManager::quitWaitSeconds, [stream = streamManager_.get()](double seconds) {
                              stream->waitUntilClosed(seconds);
                              stream->abandonClosing();
                          });
    outputController_->clearAll();
    oscReceiver_->stop();
    // The MIDI client goes with its receive thread.
    midiReceiver_->close();
    ndiOutputBroadcaster_->stopClock();
    // The NDI cameras' tally lamps go dark while their receivers still run.
    if (tallyCoordinator_) tallyCoordinator_->shutDown();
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
    audioRouter_->shutdown();
    if (audioInputManager_)
        for (const auto& device : audioInputManager_->devices()) device->stop();
    for (const InputRef& input : mixer_->inputs())
        if (auto* device = input->as<AudioDeviceInput>()) device->stop();
    // Last: the pattern, its timers and the beep stop.
    syncTest_->setEnabled(false);
    // A sweep held by storage that does not answer is waited for within its limit only,
    // then left to end by itself. So is the recorder's start-up repair (asked to stop
    // with the files, above) when the recorder goes: two such limits, as both were asked
    // at the start of the quit, keep a quit they hold within a few seconds.
    if (leftoverSweep_) leftoverSweep_->stop();
}

} // namespace kalmo
