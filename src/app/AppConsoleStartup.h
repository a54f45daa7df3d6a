#pragma once

#include "ui/main/ConsoleStartup.h"

#include <functional>

namespace kalmo {

class AudioInputManager;
class CaptureInputManager;
class MIDIReceiver;
class NDIInputManager;
class NDIOutputBroadcaster;
class OMTInputManager;
class OSCReceiver;
class ScreenSelectionManager;

// The main window's start steps carried out on the application's components. Steps
// whose component has not joined the application yet are hooks: unset, they do
// nothing.
class AppConsoleStartup : public ConsoleStartup {
public:
    struct Components {
        CaptureInputManager* captureManager = nullptr;
        AudioInputManager* audioInputManager = nullptr;
        NDIInputManager* ndiManager = nullptr;
        OMTInputManager* omtManager = nullptr;
        NDIOutputBroadcaster* ndiOutputBroadcaster = nullptr;
        ScreenSelectionManager* screenManager = nullptr;
        OSCReceiver* oscReceiver = nullptr;
        MIDIReceiver* midiReceiver = nullptr;
        // Reads the output devices into the audio router.
        std::function<void()> refreshAudioOutputDevices;
        std::function<void()> handProjectManagerReferences;
    };

    explicit AppConsoleStartup(Components components) : c_(std::move(components)) {}

    void refreshCaptureDevices() override;
    void refreshAudioInputDevices() override;
    void startNDIDiscovery() override;
    void startOMTDiscovery() override;
    void startOutputClock() override;
    void refreshScreens() override;
    void refreshAudioOutputDevices() override;
    void startOSCListener() override;
    void startMIDI() override;
    void handProjectManagerReferences() override;

    Components& components() { return c_; }

private:
    Components c_;
};

} // namespace kalmo
