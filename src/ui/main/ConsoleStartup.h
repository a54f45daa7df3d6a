#pragma once

namespace kalmo {

// The services the main window starts when it appears, one call per step. The window
// calls them in a fixed order on every appearance; each service guards against a
// repeated start itself. Main thread.
class ConsoleStartup {
public:
    virtual ~ConsoleStartup() = default;

    virtual void refreshCaptureDevices() = 0;     // cameras and capture cards
    virtual void refreshAudioInputDevices() = 0;  // audio input devices
    virtual void startNDIDiscovery() = 0;
    virtual void startOMTDiscovery() = 0;
    virtual void startOutputClock() = 0;  // the network outputs' clock
    virtual void refreshScreens() = 0;    // the display list
    virtual void refreshAudioOutputDevices() = 0;
    virtual void startOSCListener() = 0;
    virtual void startMIDI() = 0;
    // The project manager gets its references (mixer, capture, NDI, OMT, screens,
    // output windows, MIDI, music), in that order.
    virtual void handProjectManagerReferences() = 0;
};

} // namespace kalmo
