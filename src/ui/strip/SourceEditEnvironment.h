#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace kalmo {

class AudioInputManager;
class CaptureInputManager;
class ISOArming;
class InputBindingRemapper;
class InputSource;
class MixerState;
class NDIInputManager;
class OMTInputManager;
class Scheduler;

// A level meter widget and the way to hand it a level (0...1).
struct LevelMeterHandle {
    QWidget* widget = nullptr;
    std::function<void(float)> setLevel;
};

// What the tile menu, the editors and the add-input sheet work with. Every pointer
// outlives the widgets that use it (they live for the whole run); one left null turns
// off what needs it: no manager, no section entries; no remapper or ISO arming, nothing
// moved after a replacement.
struct SourceEditEnvironment {
    MixerState* mixer = nullptr;
    CaptureInputManager* captureManager = nullptr;
    AudioInputManager* audioInputManager = nullptr;
    NDIInputManager* ndiManager = nullptr;
    OMTInputManager* omtManager = nullptr;
    // The MIDI receiver.
    InputBindingRemapper* midiBindings = nullptr;
    // The recording manager's ISO set.
    ISOArming* isoArming = nullptr;
    // Drives the audio editor's meter for sources that do not announce their level.
    Scheduler* scheduler = nullptr;

    // The input of a video file; never fails (a file that cannot play still gives an
    // input). Needed for replacing by a video file.
    std::function<std::shared_ptr<InputSource>(const QString& path)> openMediaFile;
    // Asks for one video or image file; absent when cancelled. Default: a file dialog.
    std::function<std::optional<QString>(QWidget* parent)> chooseFile;
    // Tells the operator why an action did not happen. Default: a warning box.
    std::function<void(QWidget* parent, const QString& title, const QString& text)> alert;
    // The audio editor's meter (12 segments, horizontal, 4 points thick). Default: an
    // empty strip of that height.
    std::function<LevelMeterHandle(QWidget* parent)> makeLevelMeter;
};

} // namespace kalmo
