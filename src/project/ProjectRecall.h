#pragma once

#include "core/Scheduler.h"
#include "model/ShowInputState.h"
#include "project/ProjectManager.h"
#include "project/StillPictureLoader.h"

#include <exception>

namespace kalmo {

// What reading a show file gave: its decoded content and the files of its pictures,
// or why it is not recalled.
struct ProjectManager::ReadShow {
    // Bytes read; absent when the file could not be read.
    std::optional<qint64> bytes;
    std::optional<KalmoProjectFile> file;
    QString mediaFolder;
    std::vector<QString> picturePaths;
    // Why the file decodes to no show, for the trace line.
    QString decodeError;
    // The failure as thrown, and its text for the operator.
    std::exception_ptr failure;
    QString failureText;
};

// Where one recall stands between its steps. A recall in turns keeps it from one turn
// of the main loop to the next; dropping it stops the recall (its pictures are no longer
// read and its next turn does not run).
struct ProjectManager::Recall {
    enum class Stage { reading, pictures, removing, restoring, settings };

    QString path;
    KalmoProjectFile file;
    QString mediaFolder;
    Stage stage = Stage::reading;
    std::uint64_t number = 0;

    // The files of the pictures the restored stills show.
    std::vector<QString> picturePaths;
    std::unique_ptr<StillPictureLoader> loader;
    StillPictureLoader::Pictures pictures;
    // The old show's inputs, taken when their removal starts; each is let go as it is
    // removed.
    std::optional<InputList> existing;
    std::size_t nextRemoval = 0;
    std::size_t nextInput = 0;
    InputKeyMap idMap;

    std::function<void()> completed;
    std::function<void(const QString&)> failed;
    TimerHandle nextTurn;

    ~Recall() { nextTurn.cancel(); }
};

} // namespace kalmo
