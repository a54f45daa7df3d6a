#pragma once

#include "model/MixerScene.h"
#include "model/PictureInPictureConfig.h"
#include "project/KalmoProjectFile.h"
#include "project/ProjectMediaFolder.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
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
// Every operation runs synchronously on the main thread and throws on failure:
// ProjectError, FileSystemError (reading, writing, copying, making a folder), or
// EncodeError. A failed operation leaves the current project as it was; a failed
// recall leaves the show as it was. Trace lines of a recall go to the console ("📂").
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

    explicit ProjectManager(OpenMediaFile openMediaFile, QObject* parent = nullptr);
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

    // ---- the three operations ----------------------------------------------------------
    // Writes the whole show to `path`, replacing the file in one step (a complete new
    // file is written beside it and then renamed over it, so a failed save leaves the
    // old file as it was). With `includeMedia` the media are copied into the media folder
    // beside it; generated stills are written there as PNG files either way.
    void save(const QString& path, bool includeMedia);
    // Replaces the show with the one in `path`. Nothing of the show changes unless the
    // file reads and decodes.
    void load(const QString& path);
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

private:
    struct Attached;
    Attached attachedForSave() const;
    Attached attachedForLoad() const;
    KalmoProjectFile makeProjectFile(const Attached& a, bool includeMedia, const std::optional<QString>& mediaFolder);
    std::vector<SavedInput> makeSavedInputs(const Attached& a, bool includeMedia,
                                            const std::optional<QString>& mediaFolder);
    void applyProjectFile(const Attached& a, const KalmoProjectFile& file, const QString& mediaFolder);
    void restoreMIDI(const Attached& a, const KalmoProjectFile& file, const InputKeyMap& idMap);
    TrackKeyMap restoreMusic(const Attached& a, const KalmoProjectFile& file, const QString& mediaFolder);
    void setCurrentProject(const std::optional<QString>& path, bool includesMediaCopies);

    OpenMediaFile openMediaFile_;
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
};

} // namespace kalmo
