#pragma once

#include "core/Scheduler.h"
#include "model/ShowInputState.h"
#include "project/ProjectManager.h"
#include "project/StillPictureLoader.h"

namespace kalmo {

// Where one recall stands between its steps. A recall in turns keeps it from one turn
// of the main loop to the next; dropping it stops the recall (its pictures are no longer
// read and its next turn does not run).
struct ProjectManager::Recall {
    enum class Stage { pictures, removing, restoring, settings };

    QString path;
    KalmoProjectFile file;
    QString mediaFolder;
    Stage stage = Stage::pictures;

    std::unique_ptr<StillPictureLoader> loader;
    StillPictureLoader::Pictures pictures;
    // The old show's inputs, taken when their removal starts; each is let go as it is
    // removed.
    std::optional<InputList> existing;
    std::size_t nextRemoval = 0;
    std::size_t nextInput = 0;
    InputKeyMap idMap;

    std::function<void()> completed;
    TimerHandle nextTurn;

    ~Recall() { nextTurn.cancel(); }
};

} // namespace kalmo
