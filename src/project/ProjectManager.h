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
#include <optional>
#include <vector>

namespace kalmo {

class AudioInputManager;
class CaptureInputManager;
class MediaFileInput;
class MixerState;
class NDIInputManager;
class OMTInputManager;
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
// worker thread, its pictures are made ready on worker threads, and the show is then
// replaced over several short turns of the main loop, so pictures, video and sound keep
// moving meanwhile. While a recall is under way the manager says so (isLoading) and
// refuses another recall, a save and a new show.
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

    static const QString newShowFilePrefix;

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

    // ---- state -------------------------------------------------------------------------
    // The show file last saved or recalled; absent for a new show.
    const std::optional<QString>& currentProjectPath() const { return currentProjectPath_; }
    // Whether that file keeps copies of its media beside it (true for a new show).
    bool currentProjectIncludesMediaCopies() const { return includesMediaCopies_; }
    bool hasUnsavedChanges() const;
    // Whether a recall in turns is under way.
    bool isLoading() const { return recall_ != nullptr; }
    // Whether a save in the background is under way.
    bool isSaving() const { return saving_; }

    // ---- the three operations ----------------------------------------------------------
    // Writes the whole show to `path`, replacing the file in one step (a complete new
    // file is written beside it and then renamed over it, so a failed save leaves the
    // old file as it was). With `includeMedia` the media are copied into the media folder
    // beside it; generated stills are written there as PNG files either way.
    void save(const QString& path, bool includeMedia);
    // The same save with the copying and writing on a worker thread: this call reads the
    // show and throws only when no save can start (a recall or a save under way, a part
    // of the show not attached). The file then holds the show as it was at this call.
    // While the save runs the manager says so (isSaving) and refuses a recall, another
    // save and a new show; `finished` then gets the failure's text for the operator, or
    // nothing when the file is written, on the main thread.
    void saveInBackground(const QString& path, bool includeMedia,
                          std::function<void(const std::optional<QString>&)> finished = {});
    // Replaces the show with the one in `path`, all in this call. Nothing of the show
    // changes unless the file reads and decodes.
    void load(const QString& path);
    // The same recall in turns. This call throws only when no recall can start (one is
    // under way, a part of the show is not attached); the file is then read and decoded
    // on a worker thread and its pictures made ready on others, before anything of the
    // show changes. A failure there (the file cannot be read, does not decode, its
    // pictures need more than the budget) leaves the show as it was and passes the
    // text the operator reads to `failed`, on the main thread. Otherwise the show is
    // replaced over later turns of the main loop, in load()'s order: the old inputs go,
    // the new ones come one by one, and everything that names an input (Preview,
    // Program, routing, PIP slots, scenes, MIDI) comes back in the last turn, after
    // every input. `completed` runs once the whole show is in; neither runs when the
    // recall stops because a part of the show went away meanwhile (the application is
    // closing).
    void loadInTurns(const QString& path, std::function<void()> completed = {},
                     std::function<void(const QString&)> failed = {});
    // The time one turn of a recall may take (tests make it 0: one step per turn).
    void setTurnBudget(double seconds) { turnBudget_ = seconds; }
    // The memory the decoded still pictures of one recall may take (tests make it small).
    void setStillPictureBudget(qint64 bytes) { stillPictureBudget_ = bytes; }
    // Resets the show to a blank one with the five default PIP slots.
    void newShow();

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
    // The placeholder for a saved input whose source was not found; returns its identity.
    QUuid makeMissingInput(const SavedInput& saved);

signals:
    void currentProjectPathChanged(const std::optional<QString>& path);
    void hasUnsavedChangesChanged(bool unsaved);
    void loadingChanged(bool loading);
    void savingChanged(bool saving);

private:
    struct Attached;
    struct Recall;
    struct ReadShow;
    // Reads and decodes a show file and finds its pictures' files; any thread.
    static ReadShow readShow(const QString& path);
    // The trace lines of reading; true when the file decoded.
    static bool traceRead(const ReadShow& read);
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
        enum class Kind { file, picture };
        Kind kind;
        QString source;
        QImage picture;
        QString name;
        std::size_t index;
        bool isTrack;
    };
    // Everything a save writes, read from the show on the main thread.
    struct SaveJob {
        QString path;
        bool includeMedia = false;
        bool needsFolder = false;
        KalmoProjectFile file;
        std::vector<MediaPlacement> placements;
    };
    SaveJob prepareSave(const QString& path, bool includeMedia);
    // Makes the media folder, places the media and writes the show file; any thread.
    static void writeShow(ProjectMediaFolder& media, SaveJob& job);
    void saveFinished(const std::optional<QString>& failure, const QString& path, bool includeMedia,
                      std::uint64_t changesAtStart);
    KalmoProjectFile makeProjectFile(const Attached& a, std::vector<MediaPlacement>& placements);
    std::vector<SavedInput> makeSavedInputs(const Attached& a, std::vector<MediaPlacement>& placements);
    void refuseWhileBusy() const;
    // The picture files of the saved stills that will be restored.
    static std::vector<QString> picturePaths(const std::vector<SavedInput>& saved, const QString& mediaFolder);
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
    void applySettings(const Attached& a, const KalmoProjectFile& file, const QString& mediaFolder,
                       const InputKeyMap& idMap);
    void restoreMIDI(const Attached& a, const KalmoProjectFile& file, const InputKeyMap& idMap);
    TrackKeyMap restoreMusic(const Attached& a, const KalmoProjectFile& file, const QString& mediaFolder);
    // `showIsOnFile`: the show as it is now is the one in that file.
    void setCurrentProject(const std::optional<QString>& path, bool includesMediaCopies, bool showIsOnFile = true);

    OpenMediaFile openMediaFile_;
    Scheduler& scheduler_;
    ProjectMediaFolder mediaFolder_;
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
    std::unique_ptr<Recall> recall_;
    bool saving_ = false;
    std::uint64_t recallsStarted_ = 0;
    // Where show files are read; made when first needed.
    std::unique_ptr<SerialQueue> ioQueue_;
    qint64 stillPictureBudget_ = projectlimits::maxStillPictureBytes;
    // Where the old show's pictures are let go; made when first needed.
    std::unique_ptr<SerialQueue> releaseQueue_;
    double turnBudget_ = defaultTurnBudget;
};

} // namespace kalmo
