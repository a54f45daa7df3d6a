#pragma once

#include "project/ProjectManager.h"

namespace kalmo {

// The parts of the show one project operation holds on to while it runs. The optional
// parts are null when they are not in this application.
struct ProjectManager::Attached {
    MixerState* mixer = nullptr;
    CaptureInputManager* captureManager = nullptr;
    NDIInputManager* ndiManager = nullptr;
    OMTInputManager* omtManager = nullptr;
    AudioInputManager* audioInputManager = nullptr;
    std::shared_ptr<ProjectOutputScreens> screens;
    std::shared_ptr<ProjectMIDIBindings> midi;
    std::shared_ptr<ProjectMusicPlaylist> music;
};

} // namespace kalmo
