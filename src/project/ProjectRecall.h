#pragma once

#include "core/Scheduler.h"
#include "model/ShowInputState.h"
#include "project/HeldFile.h"
#include "project/ProjectManager.h"
#include "project/StillPictureLoader.h"

#include <QFile>
#include <exception>
#include <mutex>
#include <set>

namespace kalmo {

// The files a show file names, found where they are (on the worker that read it, as a
// look at the disk may take long): per saved input and per saved music track, in file
// order, the file to open, none when there is none.
struct ProjectManager::FoundFiles {
    std::vector<std::optional<QString>> inputs;
    std::vector<std::optional<QString>> tracks;
    // The picture files of the stills among the inputs.
    std::vector<QString> pictures;
};

// What reading a show file gave: its decoded content, trimmed to what a recall can use,
// and the files it names, or why it is not recalled.
struct ProjectManager::ReadShow {
    // Bytes read; absent when the file could not be read.
    std::optional<qint64> bytes;
    std::optional<KalmoProjectFile> file;
    // The numbers of records as decoded, before the trimming, for the trace line.
    std::size_t decodedInputs = 0;
    std::size_t decodedScenes = 0;
    qint64 decodedPIPSlots = -1;
    QString mediaFolder;
    FoundFiles found;
    // Why the file decodes to no show, for the trace line.
    QString decodeError;
    // The failure as thrown, and its text for the operator.
    std::exception_ptr failure;
    QString failureText;
};

// Where a worker that may outlive its recall (a file on storage that does not answer
// holds it) hands its result to the main thread. Once closed it passes nothing on, so
// a worker never reaches a recall, a manager or a scheduler that has gone.
class ProjectManager::Outbox {
public:
    explicit Outbox(Scheduler& scheduler) : scheduler_(scheduler) {}
    void post(std::function<void()> fn) {
        std::lock_guard lock(mutex_);
        if (open_) scheduler_.post(std::move(fn));
    }
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }

private:
    std::mutex mutex_;
    bool open_ = true;
    Scheduler& scheduler_;
};

// Where one recall stands between its steps. A recall in turns keeps it from one turn
// of the main loop to the next; dropping it stops the recall (its file and pictures are
// no longer waited for and its next turn does not run).
struct ProjectManager::Recall {
    enum class Stage { reading, pictures, removing, restoring, settings };
    // The settings put back after the inputs, in this order, one at a time; fader gains
    // and mutes one entry at a time. Each that names inputs may stir every tile of the
    // strip, so no two of them share a step.
    enum class Setting {
        preview,
        program,
        routing,
        aspectModes,
        faderGains,
        mutes,
        canvas,
        dsk,
        screens,
        music,
        layout,
        midi,
        done
    };

    QString path;
    KalmoProjectFile file;
    QString mediaFolder;
    Stage stage = Stage::reading;
    std::uint64_t number = 0;

    FoundFiles found;
    std::unique_ptr<StillPictureLoader> loader;
    StillPictureLoader::Pictures pictures;
    std::set<QString> picturesOverBudget;
    // The old show's inputs, taken when their removal starts; each is let go as it is
    // removed.
    std::optional<InputList> existing;
    std::size_t nextRemoval = 0;
    std::size_t nextInput = 0;
    InputKeyMap idMap;

    Setting setting = Setting::preview;
    SavedNumberMap::const_iterator nextGain;
    std::size_t nextMute = 0;
    TrackKeyMap trackIDMap;

    std::shared_ptr<Outbox> outbox;
    std::function<void()> completed;
    std::function<void(const QString&)> failed;
    TimerHandle nextTurn;
    // The blank show a new show recalls, held until the recall goes and then removed (a
    // worker that still reads it keeps what it opened).
    std::unique_ptr<HeldFile> temporaryFile;

    ~Recall() {
        nextTurn.cancel();
        if (outbox) outbox->close();
    }
};

} // namespace kalmo
