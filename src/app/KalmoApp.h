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
class AudioRouter;
class CaptureInputManager;
class ContentView;
class CountdownTimerManager;
class DisplayList;
class RemoteCountdownTimer;
class MainWindow;
class MixerState;
class NDIOutputBroadcaster;
class NDIInputManager;
class OMTInputManager;
class OSCReceiver;
class OutputWindowController;
class QtScheduler;
class QuitSignals;
class ScreenSelectionManager;
class Settings;
class ShowOutputWindows;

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
    CaptureInputManager& captureManager() { return *captureManager_; }
    // Made with the main window's content; null before show().
    AudioInputManager* audioInputManager() { return audioInputManager_.get(); }
    OSCReceiver& oscReceiver() { return *oscReceiver_; }
    NDIInputManager& ndiManager() { return *ndiManager_; }
    OMTInputManager& omtManager() { return *omtManager_; }
    NDIOutputBroadcaster& ndiOutputBroadcaster() { return *ndiOutputBroadcaster_; }
    ScreenSelectionManager& screenManager() { return *screenManager_; }
    OutputWindowController& outputController() { return *outputController_; }
    AudioEngine& audioEngine() { return *audioEngine_; }
    QtScheduler& scheduler() { return *scheduler_; }
    ShowOutputWindows& outputWindows() { return *outputWindows_; }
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
    // start sequence: the audio router's output device list, the MIDI client, and
    // handing the project manager its references.
    std::function<void()> refreshAudioOutputDevices;
    std::function<void()> startMIDI;
    std::function<void()> handProjectManagerReferences;
    // Shut-down steps of components still to come, run in their place in the order.
    std::function<void()> finishRecordingForTermination;
    std::function<void()> shutdownAudioRouting;
    std::function<void()> stopSyncTest;

    // Shows the main window, building its content the first time.
    void show();
    // The shut-down order; runs once, when the application is about to quit.
    void applicationWillTerminate();
    // SIGTERM and SIGINT: the main window closes (taking the outputs down) and the
    // application quits, through the same shut-down order as closing the window.
    void quitOnSignal(int signal);

private:
    void buildContent();

    QApplication& app_;
    std::unique_ptr<QtScheduler> scheduler_;
    std::unique_ptr<Settings> settings_;
    std::unique_ptr<AudioEngine> audioEngine_;
    std::shared_ptr<AudioRouter> audioRouter_;
    std::unique_ptr<MixerState> mixer_;
    std::shared_ptr<CountdownTimerManager> countdownTimer_;
    std::shared_ptr<RemoteCountdownTimer> remoteCountdownTimer_;
    std::unique_ptr<DisplayList> displayList_;
    std::unique_ptr<ScreenSelectionManager> screenManager_;
    std::unique_ptr<OutputWindowController> outputController_;
    // The output windows' pictures and borrowed views; outlives the windows.
    std::unique_ptr<ShowOutputWindows> outputWindows_;
    std::unique_ptr<CaptureInputManager> captureManager_;
    std::unique_ptr<AudioInputManager> audioInputManager_;
    std::unique_ptr<NDIInputManager> ndiManager_;
    std::unique_ptr<OMTInputManager> omtManager_;
    std::unique_ptr<OSCReceiver> oscReceiver_;
    std::unique_ptr<NDIOutputBroadcaster> ndiOutputBroadcaster_;
    std::unique_ptr<AppConsoleStartup> consoleStartup_;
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
