#pragma once

#include "ui/main/BackgroundLoopSlot.h"

#include <QString>
#include <functional>
#include <memory>

namespace kalmo {

class CommandNotifications;
class ConsoleStartup;
class InputSource;
class MixerState;
class MusicPlayerControls;
class OSCReceiver;
class OutputWindowController;
class ProjectFileService;
class Scheduler;
class ScreenSelectionManager;
class ShowDialogs;
class ToolWindowController;

// The long-lived objects the main window's content reads; the application owns them
// all and they outlive the window. The first six are required. The optional ones stand
// for parts of the show that may be absent: while one is, the controls that reach it
// are disabled and its commands do nothing.
struct ConsoleEnvironment {
    MixerState* mixer = nullptr;
    Scheduler* scheduler = nullptr;
    ConsoleStartup* startup = nullptr;
    OutputWindowController* outputController = nullptr;
    ScreenSelectionManager* screenManager = nullptr;
    OSCReceiver* oscReceiver = nullptr;

    // The menu commands' centre; the default centre when null.
    CommandNotifications* commands = nullptr;
    // The show file panels and alerts; Qt's dialogs when null.
    ShowDialogs* dialogs = nullptr;
    ProjectFileService* projectManager = nullptr;
    MusicPlayerControls* musicPlaylist = nullptr;
    ToolWindowController* pipWindowController = nullptr;
    ToolWindowController* mixerWindowController = nullptr;

    // Makes the input of a dropped movie or audio file; null when it cannot. Unset: a
    // media-file input without an audio device.
    std::function<std::shared_ptr<InputSource>(const QString& path)> makeMediaFileInput;
    // Chooses the background loop's file; unset: a file dialog.
    BackgroundLoopSlot::FileChooser loopChooser;
};

} // namespace kalmo
