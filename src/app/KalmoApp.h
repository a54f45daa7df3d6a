#pragma once

#include <QObject>
#include <memory>

class QApplication;

namespace kalmo {

class AudioEngine;
class AudioInputManager;
class AudioRouter;
class CaptureInputManager;
class CountdownTimerManager;
class RemoteCountdownTimer;
class MainWindow;
class MixerState;
class NDIOutputBroadcaster;
class NDIInputManager;
class OMTInputManager;
class OSCReceiver;
class QtScheduler;
class Settings;

// The application shell: creates every long-lived component in a fixed order, shows
// the main window (whose first appearance starts discovery and the listeners), and
// takes the components down in order when the application quits.
class KalmoApp : public QObject {
    Q_OBJECT
public:
    explicit KalmoApp(QApplication& app);
    ~KalmoApp() override;

    MainWindow& mainWindow() { return *mainWindow_; }
    MixerState& mixer() { return *mixer_; }
    CountdownTimerManager& countdownTimer() { return *countdownTimer_; }
    CaptureInputManager& captureManager() { return *captureManager_; }
    AudioInputManager& audioInputManager() { return *audioInputManager_; }
    OSCReceiver& oscReceiver() { return *oscReceiver_; }
    NDIInputManager& ndiManager() { return *ndiManager_; }
    OMTInputManager& omtManager() { return *omtManager_; }
    NDIOutputBroadcaster& ndiOutputBroadcaster() { return *ndiOutputBroadcaster_; }

    // Shows the main window; its first appearance completes the start-up.
    void show();
    // The shut-down order; runs once, when the application is about to quit.
    void applicationWillTerminate();

private:
    void mainWindowDidAppear();

    QApplication& app_;
    std::unique_ptr<QtScheduler> scheduler_;
    std::unique_ptr<Settings> settings_;
    std::unique_ptr<AudioEngine> audioEngine_;
    std::shared_ptr<AudioRouter> audioRouter_;
    std::unique_ptr<MixerState> mixer_;
    std::shared_ptr<CountdownTimerManager> countdownTimer_;
    std::shared_ptr<RemoteCountdownTimer> remoteCountdownTimer_;
    std::unique_ptr<CaptureInputManager> captureManager_;
    std::unique_ptr<AudioInputManager> audioInputManager_;
    std::unique_ptr<NDIInputManager> ndiManager_;
    std::unique_ptr<OMTInputManager> omtManager_;
    std::unique_ptr<OSCReceiver> oscReceiver_;
    std::unique_ptr<NDIOutputBroadcaster> ndiOutputBroadcaster_;
    std::unique_ptr<MainWindow> mainWindow_;
    bool started_ = false;
    bool terminated_ = false;
};

} // namespace kalmo
