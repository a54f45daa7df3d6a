#pragma once

#include "ui/main/ConsoleEnvironment.h"
#include "ui/main/ConsoleRows.h"
#include "ui/main/ConsoleSheets.h"

#include <QObject>
#include <functional>
#include <memory>

class QApplication;

namespace kalmo {

class AppConsoleStartup;
class ApplicationMenus;
class AudioEngine;
class AudioInputManager;
class AudioRoutingManager;
class CaptureInputManager;
class ConsoleFocusRules;
class ContentView;
class CountdownTimerManager;
class LowerThirdsManager;
class PictureInPictureToolWindow;
class PictureInPictureWindowController;
class RemoteLowerThirds;
class DisplayList;
class DrovikPTZClient;
class RemoteCountdownTimer;
class MainWindow;
class MIDIReceiver;
class MixerState;
class MixerWindowController;
class MixerWindowOpener;
class MusicMIDIBinding;
class MusicPlayerControlsAdapter;
class MusicPlaylistManager;
class RemoteMusicPlayer;
class NDIOutputBroadcaster;
class SharedPictures;
class NDIInputManager;
class OMTInputManager;
class OSCReceiver;
class OutputWindowController;
class PTZCameraManager;
class PTZJoystickReader;
class ProjectFileCommands;
class ProjectMIDIBindings;
class ProjectMIDIBindingsAdapter;
class ProjectMusicPlaylistAdapter;
class MusicMIDIBindingAdapter;
class LeftoverSweep;
class ProjectLeftovers;
class ProjectManager;
class ProjectMusicPlaylist;
class ProjectOutputScreens;
class QtScheduler;
class QuitSignals;
class RecordingManager;
class RTMPStreamManager;
class ScreenSelectionManager;
class SecretStore;
class ServiceDiscovery;
class ShortcutRepeatGuard;
class Settings;
class ShowOutputWindows;
class SyncTestManager;
class TallyCoordinator;

// The application shell: creates every long-lived component in a fixed order, shows
// the main window (whose every appearance runs the start sequence of its content), and
// takes the components down in order when the application quits.
//
// Parts of the show that join later plug in before show(): the console's rows and
// sheets, the optional services of the console environment, and the shut-down steps of
// components that are not here yet.
class KalmoApp : public QObject {
    Q_OBJECT
public:
    explicit KalmoApp(QApplication& app);
    ~KalmoApp() override;

    MainWindow& mainWindow() { return *mainWindow_; }
    MixerState& mixer() { return *mixer_; }
    CountdownTimerManager& countdownTimer() { return *countdownTimer_; }
    LowerThirdsManager& lowerThirds() { return *lowerThirds_; }
    PictureInPictureWindowController& pipWindowController() { return *pipWindowController_; }
    CaptureInputManager& captureManager() { return *captureManager_; }
    // Made with the main window's content; null before show().
    AudioInputManager* audioInputManager() { return audioInputManager_.get(); }
    OSCReceiver& oscReceiver() { return *oscReceiver_; }
    MIDIReceiver& midiReceiver() { return *midiReceiver_; }
    // What remote control (OSC, MIDI) and the MIDI window use of the countdown timer.
    RemoteCountdownTimer& remoteCountdownTimer() { return *remoteCountdownTimer_; }
    NDIInputManager& ndiManager() { return *ndiManager_; }
    OMTInputManager& omtManager() { return *omtManager_; }
    NDIOutputBroadcaster& ndiOutputBroadcaster() { return *ndiOutputBroadcaster_; }
    RecordingManager& recordingManager() { return *recordingManager_; }
    RTMPStreamManager& streamManager() { return *streamManager_; }
    // The user-defaults store.
    Settings& settings() { return *settings_; }
    ScreenSelectionManager& screenManager() { return *screenManager_; }
    OutputWindowController& outputController() { return *outputController_; }
    AudioEngine& audioEngine() { return *audioEngine_; }
    AudioRoutingManager& audioRouter() { return *audioRouter_; }
    MusicPlaylistManager& musicPlaylist() { return *musicPlaylist_; }
    SyncTestManager& syncTest() { return *syncTest_; }
    MixerWindowController& mixerWindowController() { return *mixerWindowController_; }
    QtScheduler& scheduler() { return *scheduler_; }
    ShowOutputWindows& outputWindows() { return *outputWindows_; }
    // PTZ cameras and tally.
    PTZJoystickReader& joystickReader() { return *joystickReader_; }
    PTZCameraManager& cameraManager() { return *cameraManager_; }
    DrovikPTZClient& ptzClient() { return *ptzClient_; }
    // Made with the main window's content; null before show().
    TallyCoordinator* tallyCoordinator() { return tallyCoordinator_.get(); }
    // Made with the main window's content; null before show().
    ProjectManager* projectManager() { return projectManager_.get(); }
    // Null before show().
    ContentView* contentView() { return contentView_; }
    ApplicationMenus* menus() { return menus_.get(); }

    // ---- hooks for the parts that join later (call before show()) -------------------
    ConsoleRows& consoleRows() { return rows_; }
    ConsoleSheets& consoleSheets() { return sheets_; }
    // The optional services of the console (project files, music, tool windows, the
    // dialogs); the required ones are filled in by the application.
    ConsoleEnvironment& consoleEnvironment() { return environment_; }
    // Start steps of components still to come, run in their place in the main window's
    // start sequence: handing the project manager its references (replaced by tests).
    std::function<void()> handProjectManagerReferences;
    // The MIDI receiver's binding tables and the music playlist as the project manager
    // reaches them (both set at start-up); a test may leave them unset, and a show file
    // then saves that part empty and a recall leaves it alone.
    std::weak_ptr<ProjectMIDIBindings> projectMIDIBindings;
    std::weak_ptr<ProjectMusicPlaylist> projectMusicPlaylist;
    // Shut-down steps of components still to come, run in their place in the order.
    std::function<void()> finishRecordingForTermination;
    // The MIDI learn of the music window's Start (set at start-up); while unset its learn
    // button is disabled. Must outlive the main window.
    MusicMIDIBinding* musicMIDIBinding = nullptr;

    // Shows the main window, building its content the first time.
    void show();
    // The shut-down order; runs once, when the application is about to quit.
    void applicationWillTerminate();
    // SIGTERM and SIGINT: the shut-down order runs (the files finish while the outputs
    // still run), then the main window closes and the application quits.
    void quitOnSignal(int signal);

private:
    // A quit held for the show's save ends the recording at once.
    void finishRecordingsAtOnce();

protected:
    // A quit asked of the application (before it closes its windows) runs the shut-down
    // order first, so the files finish while the outputs still run.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static constexpr double finishPollSeconds = 0.02;
    // Runs the main loop until `done` holds, at most `seconds`; when the loop cannot run
    // that long, `lastResort` gets the time left.
    void finishWithShowRunning(const std::function<bool()>& done, double seconds,
                               const std::function<void(double)>& lastResort);
    void buildContent();
    // The project manager's references, in the start sequence's order.
    void handProjectReferences();

    QApplication& app_;
    std::unique_ptr<QtScheduler> scheduler_;
    std::unique_ptr<Settings> settings_;
    // Keys and the wheel act only where the operator took hold, in every window; a
    // shortcut held down acts once.
    std::unique_ptr<ConsoleFocusRules> focusRules_;
    std::unique_ptr<ShortcutRepeatGuard> shortcutRepeatGuard_;
    // Made first of all; steers the PTZ cameras for the whole run.
    std::unique_ptr<PTZJoystickReader> joystickReader_;
    // Browsing and announcing on the local network (the companion PTZ client, tally).
    std::unique_ptr<ServiceDiscovery> serviceDiscovery_;
    std::unique_ptr<AudioEngine> audioEngine_;
    std::shared_ptr<AudioRoutingManager> audioRouter_;
    std::unique_ptr<MixerState> mixer_;
    std::shared_ptr<MusicPlaylistManager> musicPlaylist_;
    std::shared_ptr<RemoteMusicPlayer> remoteMusicPlayer_;
    std::unique_ptr<MusicPlayerControlsAdapter> musicControls_;
    std::shared_ptr<SyncTestManager> syncTest_;
    std::shared_ptr<CountdownTimerManager> countdownTimer_;
    std::shared_ptr<RemoteCountdownTimer> remoteCountdownTimer_;
    std::unique_ptr<DisplayList> displayList_;
    std::unique_ptr<ScreenSelectionManager> screenManager_;
    std::unique_ptr<OutputWindowController> outputController_;
    // The output windows' pictures and borrowed views; outlives the windows.
    std::unique_ptr<ShowOutputWindows> outputWindows_;
    std::unique_ptr<PictureInPictureWindowController> pipWindowController_;
    std::unique_ptr<PictureInPictureToolWindow> pipToolWindow_;
    std::unique_ptr<CaptureInputManager> captureManager_;
    std::unique_ptr<AudioInputManager> audioInputManager_;
    std::unique_ptr<NDIInputManager> ndiManager_;
    std::unique_ptr<OMTInputManager> omtManager_;
    std::unique_ptr<OSCReceiver> oscReceiver_;
    std::shared_ptr<LowerThirdsManager> lowerThirds_;
    std::shared_ptr<RemoteLowerThirds> remoteLowerThirds_;
    std::unique_ptr<MIDIReceiver> midiReceiver_;
    std::shared_ptr<ProjectMIDIBindingsAdapter> projectMIDI_;
    std::shared_ptr<ProjectMusicPlaylistAdapter> projectMusic_;
    std::unique_ptr<MusicMIDIBindingAdapter> musicMIDI_;
    std::shared_ptr<RecordingManager> recordingManager_;
    std::unique_ptr<MixerWindowController> mixerWindowController_;
    std::unique_ptr<MixerWindowOpener> mixerWindowOpener_;
    std::unique_ptr<NDIOutputBroadcaster> ndiOutputBroadcaster_;
    // The RTMP stream and the desktop's secret service that keeps its key (absent when
    // none answers: the key is then kept for the run only).
    std::unique_ptr<SecretStore> keyStore_;
    std::shared_ptr<RTMPStreamManager> streamManager_;
    std::shared_ptr<SharedPictures> sharedPictures_;
    std::shared_ptr<PTZCameraManager> cameraManager_;
    std::unique_ptr<DrovikPTZClient> ptzClient_;
    std::unique_ptr<TallyCoordinator> tallyCoordinator_;
    std::unique_ptr<AppConsoleStartup> consoleStartup_;
    std::shared_ptr<ProjectLeftovers> projectLeftovers_;
    // The start's sweep of what earlier runs left; a quit stops it, waiting for it
    // within its limit only.
    std::unique_ptr<LeftoverSweep> leftoverSweep_;
    std::unique_ptr<ProjectManager> projectManager_;
    std::shared_ptr<ProjectOutputScreens> projectScreens_;
    std::unique_ptr<ProjectFileCommands> projectCommands_;
    std::unique_ptr<MainWindow> mainWindow_;
    std::unique_ptr<ApplicationMenus> menus_;
    std::unique_ptr<QuitSignals> quitSignals_;
    ContentView* contentView_ = nullptr;
    ConsoleRows rows_;
    ConsoleSheets sheets_;
    ConsoleEnvironment environment_;
    bool terminated_ = false;
};

} // namespace kalmo
