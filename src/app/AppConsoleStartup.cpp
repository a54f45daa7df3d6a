/*
 * Forwards each start step to one call on its pointer or hook in c_, and silently skips the step
 * when that is null or empty.
 */
#include "app/AppConsoleStartup.h"

#include "control/OSCReceiver.h"
#include "midi/MIDIReceiver.h"
#include "render/NDIOutputBroadcaster.h"
#include "sources/AudioInputManager.h"
#include "sources/CaptureInputManager.h"
#include "sources/NDIInputManager.h"
#include "sources/OMTInputManager.h"
#include "ui/views/ScreenSelectionManager.h"

namespace kalmo {

// The null test catches only an unset pointer; this class never deletes the components, so each
// must outlive its last use here.
void AppConsoleStartup::refreshCaptureDevices() {
    if (c_.captureManager) c_.captureManager->refreshDevices();
}

void AppConsoleStartup::refreshAudioInputDevices() {
    if (c_.audioInputManager) c_.audioInputManager->refreshDevices();
}

void AppConsoleStartup::startNDIDiscovery() {
    if (c_.ndiManager) c_.ndiManager->start();
}

void AppConsoleStartup::startOMTDiscovery() {
    if (c_.omtManager) c_.omtManager->start();
}

// c_ is read at every call, so a pointer filled in later through components() takes effect from
// the next call.
void AppConsoleStartup::startOutputClock() {
    if (c_.ndiOutputBroadcaster) c_.ndiOutputBroadcaster->startClock();
}

void AppConsoleStartup::refreshScreens() {
    if (c_.screenManager) c_.screenManager->refreshScreens();
}

// Calling an empty std::function would throw std::bad_function_call, hence the test.
void AppConsoleStartup::refreshAudioOutputDevices() {
    if (c_.refreshAudioOutputDevices) c_.refreshAudioOutputDevices();
}

void AppConsoleStartup::startOSCListener() {
    if (c_.oscReceiver) c_.oscReceiver->start();
}

void AppConsoleStartup::startMIDI() {
    if (c_.midiReceiver) c_.midiReceiver->start();
}

void AppConsoleStartup::handProjectManagerReferences() {
    if (c_.handProjectManagerReferences) c_.handProjectManagerReferences();
}

} // namespace kalmo
