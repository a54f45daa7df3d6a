#pragma once

#include "model/AnyInputSource.h"

#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

class QMenu;

namespace kalmo {

class AudioEngine;
class ISOArming;
class MediaFileInput;
class MixerState;
class Scheduler;

// What kind of file an open panel of the strip asks for.
enum class StripFileKind { video, image };

// What the strip and its tiles are given by the window that shows them. The mixer and
// the scheduler are required; every hook may be left empty, which leaves its control
// without effect (no menu, no sheet) or uses the plain default (a file dialog, a
// message box, a media input on the FFmpeg player).
struct InputStripEnvironment {
    MixerState* mixer = nullptr;
    Scheduler* scheduler = nullptr;
    // The audio engine new video files play their sound on.
    AudioEngine* audioEngine = nullptr;
    // The armed ISO inputs; without it the tiles' ISO dots show unarmed and do nothing.
    ISOArming* isoArming = nullptr;

    // Fills a tile's context menu for its input (aspect, crop, refresh, audio, replace).
    std::function<void(QMenu& menu, const InputRef& input)> fillTileMenu;
    // Shows the add-input sheet: absent id = add mode, an id = replace that input.
    std::function<void(std::optional<QUuid> replacingInputID)> showAddInputSheet;
    // Runs an open panel for one file; an empty text when cancelled.
    std::function<QString(StripFileKind kind)> chooseFile;
    // Tells the operator why something could not be done.
    std::function<void(const QString& title, const QString& text)> showMessage;
    // Makes the input of a video file.
    std::function<std::shared_ptr<MediaFileInput>(const QString& path)> openMediaFile;
};

} // namespace kalmo
