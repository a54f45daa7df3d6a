#pragma once

#include "model/AnyInputSource.h"
#include "model/MixerScene.h"
#include "model/PictureInPictureConfig.h"
#include "project/KalmoProjectFile.h"
#include "project/ProjectLimits.h"
#include "project/ProjectMediaFolder.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kalmo {

class AudioInputManager;
class CaptureInputManager;
class HeldFile;
class MediaFileInput;
class MixerState;
class NDIInputManager;
class OMTInputManager;
class ProjectLeftovers;
class ProjectMIDIBindings;
class ProjectMusicPlaylist;
class ProjectOutputScreens;
class Scheduler;
class SerialQueue;
class ShowChangeTracker;

// Saves the show to a show file, recalls a show from one, and resets the show to a new,
// empty one. It holds the file last saved or recalled, whether that file keeps copies of
// its media beside it, and whether the show has changed since. Its references to the
// rest of the show are weak and are handed over when the main window first appears;
// each operation checks the ones it needs when called and throws ProjectError
// (notAttached) when one is gone. The MIDI receiver, the music playlist and the output
// displays are optional parts: while one was never handed over, what the file holds of
// it is saved empty (the playlist not at all) and left alone on recall.
//
// Every operation runs on the main thread and throws on failure: ProjectError,
// FileSystemError (reading, writing, copying, making a folder), or EncodeError. A failed
// operation leaves the current project as it was; a failed recall leaves the show as it
// was. Trace lines of a recall go to the console ("📂").
//
// The console recalls a show in turns (loadInTurns): the file is read and checked on a
// worker thread (where the files it names are looked for too), its pictures are made
// ready on worker threads, and the show is then replaced over several short turns of
// the main loop, so pictures, video and sound keep moving meanwhile. While a recall is
// under way the manager says so (isLoading). Until the show starts to change, a save, a
// new show or another recall drops the pending recall (a file on storage that does not
// answer never locks the show); once it changes, they are refused until it is in. No
// one waits for a worker that reads for a recall, quitting included.
//
// A saved input whose source cannot be opened (a placeholder stands for it) keeps the
// record it was recalled from: a save writes that record back as it was, its marks
// and its place in the media folder included. A network input whose source was not
// listed when the show was recalled comes back once its source is listed.
class ProjectManager : public QObject {
    Q_OBJECT
public:
    // Makes the input of a video file found for a saved record; null when it cannot.
    using OpenMediaFile = std::function<std::shared_ptr<MediaFileInput>(const QString& path)>;
    // Saved input key text -> identity of the live input that stands for it.
    using InputKeyMap = std::map<QString, QUuid>;
    // Saved track key text -> identity of the track made for it.
    using TrackKeyMap = std::map<QString, QUuid>;
    // Track identity -> the key text it is saved under.
    using TrackKeys = std::map<QUuid, QString>;

    // A file a save did not copy into the media folder because it is not media of its
    // kind: the input's or track's name, the file, and why. The show file keeps its path.
    struct NotCopied {
        QString name;
        QString path;
        QString reason;
        bool operator==(const NotCopied&) const = default;
    };
    // What the operator reads of a save that left files where they were; empty when none.
    static QString describeNotCopied(const std::vector<NotCopied>& notCopied);
    using SaveFinished =
        std::function<void(const std::optional<QString>& failure, const std::vector<NotCopied>& notCopied)>;

    // Why a still of a recall is missing when its picture did not fit in the memory the
    // recall's pictures may take.
    static QString stillOverBudgetReason();

    static constexpr QLatin1String newShowFilePrefix{"KalmoNewShow-"};
    // Whether `name` is that of a new show's blank show file: the prefix, a UUID's text
    // and ".json".
    static bool isNewShowFileName(const QString& name);

    // The longest a recall in turns holds the main thread for its steps in one turn
    // (one step always runs), and the pause between its turns.
    static constexpr double defaultTurnBudget = 0.01;
    static constexpr double turnGap = 0.001;

    ProjectManager(OpenMediaFile openMediaFile, Scheduler& scheduler, QObject* parent = nullptr);
    ~ProjectManager() override;

    // ---- references, handed over in this order ------------------------------------
    void setMixer(MixerState* mixer);
    void setCaptureManager(CaptureInputManager* manager);
    void setNDIManager(NDIInputManager* manager);
    void setOMTManager(OMTInputManager* manager);
    // The audio devices that saved audio-device inputs are matched against.
    void setAudioInputManager(AudioInputManager* manager);
    void setOutputScreens(const std::weak_ptr<ProjectOutputScreens>& screens);
    void setMIDIBindings(const std::weak_ptr<ProjectMIDIBindings>& midi);
    void setMusicPlaylist(const std::weak_ptr<ProjectMusicPlaylist>& music);
    // Where a save notes the media folders it writes into, so that what it leaves there
    // when the process ends first is cleared at the next start; none by default.
    void setLeftovers(std::shared_ptr<const ProjectLeftovers> leftovers) { leftovers_ = std::move(leftovers); }

    // ---- state -------------------------------------------------------------------------
    // The show file last saved or recalled; absent for a new show.
    const std::optional<QString>& currentProjectPath() const { return currentProjectPath_; }
    // Whether that file keeps copies of its media beside it (true for a new show).
    bool currentProjectIncludesMediaCopies() const { return includesMediaCopies_; }
    bool hasUnsavedChanges() const;
    // Whether a recall in turns is under way.
    bool isLoading() const { return recall_ != nullptr; }
    // Whether that recall is still reading its file or pictures, the show unchanged: a
    // show operation started now drops it.
    bool isRecallReading() const;
    // Whether a save in the background is under way.
    bool isSaving() const { return saving_; }

    // ---- the three operations ----------------------------------------------------------
    // Writes the whole show to `path`, replacing the file in one step (a complete new
    // file is written beside it and then renamed over it, so a failed save leaves the
    // old file as it was). With `includeMedia` the media are copied into the media folder
    // beside it; generated stills are written there as PNG files either way. Returns the
    // files that were not copied because they are not media (they keep their paths).
    std::vector<NotCopied> save(const QString& path, bool includeMedia);
    // The same save with the copying and writing on a worker thread: this call reads the
    // show and throws only when no save can start (a recall or a save under way, a part
    // of the show not attached). The file then holds the show as it was at this call.
    // While the save runs the manager says so (isSaving) and refuses a recall, another
    // save and a new show; `finished` then gets, on the main thread, the failure's text
    // for the operator (nothing when the file is written) and the files not copied.
    void saveInBackground(const QString& path, bool includeMedia, SaveFinished finished = {});
    // Gives up on a save in the background that is still under way (the application quits
    // without waiting longer for it): its worker is left to end by itself, nothing waits
    // for it, and its outcome is never reported. The file it writes replaces the old one
    // in one step, so the old file stays whole if the process ends first, and a file it
    // copies into the media folder is named only once whole (the next start clears what
    // it left, see setLeftovers). Nothing when no save is under way.
    void abandonSave();
    // Replaces the show with the one in `path`, all in this call. Nothing of the show
    // changes unless the file reads and decodes.
    void load(const QString& path);
    // The same recall in turns. This call throws only when no recall can start (one is
    // under way, a part of the show is not attached); the file is then read and decoded
    // on a worker thread and its pictures made ready on others, before anything of the
    // show changes. A failure there (the file cannot be read, does not decode, its
    // pictures need more than the budget) leaves the show as it was and passes the
    // text the operator reads to `failed`, on the main thread; so does a recall that a
    // later show operation dropped before the show changed. Otherwise the show is
    // replaced over later turns of the main loop, in load()'s order: the old inputs go,
    // the new ones come one by one, and everything that names an input (Preview,
    // Program, routing, PIP slots, scenes, MIDI) comes back after every input, a few
    // settings at a time. `completed` runs once the whole show is in; neither runs when
    // the recall stops because a part of the show went away meanwhile (the application
    // is closing).
    void loadInTurns(const QString& path, std::function<void()> completed = {},
                     std::function<void(const QString&)> failed = {});
    // The time one turn of a recall may take (tests make it 0: one step per turn).
    void setTurnBudget(double seconds) { turnBudget_ = seconds; }
    // The memory the decoded still pictures of one recall may take (tests make it small);
    // the stills beyond it come in missing.
    void setStillPictureBudget(qint64 bytes) { stillPictureBudget_ = bytes; }
    // Resets the show to a blank one with the five default PIP slots, all in this call.
    void newShow();
    // The same new show in turns, as loadInTurns recalls: the blank show, written to a
    // temporary file, is recalled over later turns of the main loop, so pictures, video
    // and sound keep moving while a large show goes. This call throws only when no new
    // show can start (a recall or a save under way, the mixer not attached); `completed`
    // runs once the show is blank (the five default PIP slots, no current file), and
    // `failed` as for loadInTurns. The temporary file goes however the recall ends.
    void newShowInTurns(std::function<void()> completed = {}, std::function<void(const QString&)> failed = {});

    // ---- pieces of saving --------------------------------------------------------------
    static std::vector<SavedPIPConfig> makeSavedPIPConfigs(const std::vector<PictureInPictureConfig>& layout);
    static SavedScene makeSavedScene(const MixerScene& scene, const TrackKeys& trackKeys);
    static std::vector<SavedScene> makeSavedScenes(const std::vector<MixerScene>& scenes, const TrackKeys& trackKeys);
    static std::vector<std::optional<QString>> makeSavedDSKKeys(const std::vector<std::optional<QUuid>>& ids);

    // ---- pieces of loading -------------------------------------------------------------
    // Slot `index` of a saved list, its values kept within bounds (a bad one takes the
    // default slot's), its source looked up in `idMap`, a new identity.
    static PictureInPictureConfig restorePIPConfig(const SavedPIPConfig& saved, std::size_t index,
                                                   const InputKeyMap& idMap);
    static std::vector<PictureInPictureConfig> restorePIPConfigs(const std::vector<SavedPIPConfig>& saved,
                                                                 const InputKeyMap& idMap);
    // Absent when the scene's id is no UUID text (the scene is dropped).
    static std::optional<MixerScene> restoreScene(const SavedScene& saved, const InputKeyMap& idMap,
                                                  const TrackKeyMap& trackIDMap);
    static std::vector<MixerScene> restoreScenes(const std::vector<SavedScene>& saved, const InputKeyMap& idMap,
                                                 const TrackKeyMap& trackIDMap);
    static std::vector<std::optional<QUuid>> resolveDSKKeys(const std::vector<std::optional<QString>>& keys,
                                                            const InputKeyMap& idMap);
    // Puts every saved input into the (emptied) strip and returns the key map: cameras,
    // capture cards, audio devices and network sources matched against the sources
    // listed now, files looked up on disk, a placeholder for each source not found.
    InputKeyMap restoreInputs(const std::vector<SavedInput>& saved, const QString& mediaFolder);
    // The placeholder for a saved input whose source was not found, saying `reason` when
    // more is known; returns its identity.
    QUuid makeMissingInput(const SavedInput& saved, const QString& reason = {});

signals:
    void currentProjectPathChanged(const std::optional<QString>& path);
    void hasUnsavedChangesChanged(bool unsaved);
    void loadingChanged(bool loading);
    void savingChanged(bool saving);

private:
    struct Attached;
    struct Recall;
    struct ReadShow;
    struct FoundFiles;
    class Outbox;
    // Reads and decodes a show file, trims it to what a recall uses and finds the files
    // it names; any thread.
    static ReadShow readShow(const QString& path);
    // The files the saved inputs and music tracks name; any thread (it looks at the disk).
    static FoundFiles findFiles(const KalmoProjectFile& file, const QString& mediaFolder);
    // The trace lines of reading; true when the file decoded.
    static bool traceRead(const ReadShow& read);
    // Ends a recall that has not changed the show yet, because another show operation
    // starts; its `failed` hears why in a later turn.
    void dropRecall();
    // A recall in turns whose file has been read.
    void showRead(std::uint64_t recall, ReadShow read);
    // Ends a recall in turns that failed before the show changed, and reports `failure`.
    void failRecall(const QString& failure);
    Attached attachedForSave() const;
    Attached attachedForLoad() const;
    // One file a save puts into the media folder or refers to, once the show's record
    // is made: a media file (copied or named by its path) or a generated picture
    // (written as PNG), for input `index` of the record or, with `isTrack`, its track.
    struct MediaPlacement {
        // leftOut: a file a placeholder stands for; only named in the save's report.
        enum class Kind { file, picture, leftOut };
        Kind kind;
        QString source;
        QImage picture;
        QString name;
        std::size_t index;
        bool isTrack;
        // What the file must hold to be copied.
        ProjectMediaFolder::Content content = ProjectMediaFolder::Content::playable;
    };
    // Everything a save writes, read from the show on the main thread.
    struct SaveJob {
        QString path;
        bool includeMedia = false;
        bool needsFolder = false;
        KalmoProjectFile file;
        std::vector<MediaPlacement> placements;
        std::vector<NotCopied> notCopied;
        std::shared_ptr<const ProjectLeftovers> leftovers;
    };
    SaveJob prepareSave(const QString& path, bool includeMedia);
    // Makes the media folder, places the media and writes the show file; any thread.
    static void writeShow(ProjectMediaFolder& media, SaveJob& job);
    void saveFinished(const std::optional<QString>& failure, const QString& path, bool includeMedia,
                      std::uint64_t changesAtStart);
    KalmoProjectFile makeProjectFile(const Attached& a, const QString& mediaFolder,
                                     std::vector<MediaPlacement>& placements);
    std::vector<SavedInput> makeSavedInputs(const Attached& a, const QString& mediaFolder,
                                            std::vector<MediaPlacement>& placements);
    static void noteLeftOutFile(const SavedInput& s, const QString& mediaFolder, std::size_t index,
                                std::vector<MediaPlacement>& placements);
    // The record a placeholder of the last recall was recalled from, to be saved into a
    // show whose media folder is `mediaFolder`; absent when it has none.
    std::optional<SavedInput> recalledRecord(const InputRef& in, const QString& mediaFolder) const;
    // Throws while a save runs or a recall is replacing the show; drops a recall that is
    // still reading.
    void refuseWhileBusy();
    std::unique_ptr<Recall> beginLoad(const QString& path);
    // Runs steps of a recall until `budget` seconds have passed (at least one step);
    // true once the recall is complete.
    bool runRecallSteps(Recall& r, double budget);
    // One step of restoring inputs; true when no record is left.
    bool restoreNextInput(Recall& r);
    void continueRecall();
    // Removes one input of the old show; the memory of its picture is given back on a
    // worker thread.
    void removeOldInput(MixerState& m, InputRef in);
    void endRecall();
    // Puts back the next setting (or entry of one) after the inputs; true when none is left.
    bool applyNextSetting(const Attached& a, Recall& r);
    void restoreMIDI(const Attached& a, const KalmoProjectFile& file, const InputKeyMap& idMap);
    TrackKeyMap restoreMusic(const Attached& a, const KalmoProjectFile& file, const FoundFiles& found);
    // Network inputs of the last recall that wait for their source: each that is listed
    // now takes its placeholder's place.
    void adoptListedSources();
    // Writes the blank show of a new show to a new temporary file, held until it is let
    // go (then removed); `flushed` flushes it to the disk first.
    static std::unique_ptr<HeldFile> writeBlankShow(bool flushed);
    // What a new show puts right after its recall: the default PIP slots, no current file.
    void finishNewShow();
    // `showIsOnFile`: the show as it is now is the one in that file.
    void setCurrentProject(const std::optional<QString>& path, bool includesMediaCopies, bool showIsOnFile = true);

    OpenMediaFile openMediaFile_;
    Scheduler& scheduler_;
    // Shared with a save's worker, which may outlive an abandoned save.
    std::shared_ptr<ProjectMediaFolder> mediaFolder_ = std::make_shared<ProjectMediaFolder>();
    std::shared_ptr<const ProjectLeftovers> leftovers_;
    ShowChangeTracker* changes_;

    QPointer<MixerState> mixer_;
    QPointer<CaptureInputManager> captureManager_;
    QPointer<NDIInputManager> ndiManager_;
    QPointer<OMTInputManager> omtManager_;
    QPointer<AudioInputManager> audioInputManager_;
    // Absent: that part of the show is not in this application.
    std::optional<std::weak_ptr<ProjectOutputScreens>> screens_;
    std::optional<std::weak_ptr<ProjectMIDIBindings>> midi_;
    std::optional<std::weak_ptr<ProjectMusicPlaylist>> music_;

    std::optional<QString> currentProjectPath_;
    bool includesMediaCopies_ = true;
    // The record each input of the last recall came from, by the input's identity, and
    // the media folder it was recalled with.
    struct Recalled {
        SavedInput record;
        QString mediaFolder;
    };
    std::map<QUuid, Recalled> recalled_;
    // The network inputs of the last recall that wait for their source, by the identity
    // of their placeholder.
    std::map<QUuid, SavedInput> awaitedSources_;
    std::unique_ptr<Recall> recall_;
    bool saving_ = false;
    std::uint64_t recallsStarted_ = 0;
    // Where shows are saved; made when first needed. (Show files are read on threads of
    // their own, that nobody waits for.)
    std::unique_ptr<SerialQueue> ioQueue_;
    // Whether the running save was given up; its worker reads it before it reports.
    struct SaveGate {
        std::mutex mutex;
        bool abandoned = false;
    };
    std::shared_ptr<SaveGate> saveGate_;
    qint64 stillPictureBudget_ = projectlimits::maxStillPictureBytes;
    // Where the old show's pictures are let go; made when first needed.
    std::unique_ptr<SerialQueue> releaseQueue_;
    double turnBudget_ = defaultTurnBudget;
};

} // namespace kalmo
