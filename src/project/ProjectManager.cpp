#include "project/ProjectManager.h"

#include "core/Log.h"
#include "core/SerialQueue.h"
#include "core/UuidText.h"
#include "mixer/MixerState.h"
#include "project/FileWriting.h"
#include "project/HeldFile.h"
#include "project/ProjectAttached.h"
#include "project/ProjectError.h"
#include "project/ProjectLeftovers.h"
#include "project/ProjectLimits.h"
#include "project/ProjectMIDIBindings.h"
#include "project/ProjectMusicPlaylist.h"
#include "project/ProjectOutputScreens.h"
#include "project/ProjectRecall.h"
#include "sources/AudioInputManager.h"
#include "sources/CaptureInputManager.h"
#include "sources/NDIInputManager.h"
#include "sources/OMTInputManager.h"
#include "project/ShowChangeTracker.h"
#include "sources/AudioDeviceInput.h"
#include "sources/CaptureDeviceInput.h"
#include "sources/MediaFileInput.h"
#include "sources/MissingSourceInput.h"
#include "sources/NDIStreamInput.h"
#include "sources/OMTStreamInput.h"
#include "sources/StillImageInput.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kalmo {

bool ProjectManager::isNewShowFileName(const QString& name) {
    // Read without a pattern kept for the process: the start's sweep asks this on a
    // thread that may run on through the exit, which puts such statics away.
    const QLatin1String suffix(".json");
    if (!name.startsWith(newShowFilePrefix) || !name.endsWith(suffix)) return false;
    const QString uuid = name.sliced(newShowFilePrefix.size()).chopped(suffix.size());
    return uuidFromText(uuid) && uuid == uuid.toUpper();
}

QString ProjectManager::stillOverBudgetReason() {
    return QStringLiteral("Not loaded: the show's still pictures need more memory than a recall may use for them "
                          "(2 GB), and this one is past it.");
}

namespace {

QString keyOf(const QUuid& id) { return uuidText(id); }

std::optional<QString> keyOf(const std::optional<QUuid>& id) {
    if (!id) return std::nullopt;
    return uuidText(*id);
}

template <typename Map>
SavedTriggerMap savedInputTriggers(const Map& table) {
    SavedTriggerMap out;
    for (const auto& [id, trigger] : table) out[keyOf(id)] = projectlimits::savedTrigger(trigger);
    return out;
}

SavedTriggerMap savedNumberTriggers(const MIDIBindingTables::NumberTable& table) {
    SavedTriggerMap out;
    for (const auto& [n, trigger] : table) out[QString::number(n)] = projectlimits::savedTrigger(trigger);
    return out;
}

} // namespace

ProjectManager::ProjectManager(OpenMediaFile openMediaFile, Scheduler& scheduler, QObject* parent)
    : QObject(parent),
      openMediaFile_(std::move(openMediaFile)),
      scheduler_(scheduler),
      changes_(new ShowChangeTracker(this)) {
    connect(changes_, &ShowChangeTracker::hasUnsavedChangesChanged, this, &ProjectManager::hasUnsavedChangesChanged);
}

ProjectManager::~ProjectManager() {
    // A recall's workers are not waited for; a save's copies are (the file is written whole).
    recall_.reset();
}

// ---- references ------------------------------------------------------------------------

void ProjectManager::setMixer(MixerState* mixer) {
    mixer_ = mixer;
    changes_->watchMixer(mixer);
}
void ProjectManager::setCaptureManager(CaptureInputManager* manager) { captureManager_ = manager; }
void ProjectManager::setNDIManager(NDIInputManager* manager) {
    if (ndiManager_) disconnect(ndiManager_, nullptr, this, nullptr);
    ndiManager_ = manager;
    // A network input of a recalled show may wait for its source (one of the show's own
    // outputs, say, which comes up only once the show is in).
    if (manager) connect(manager, &NDIInputManager::sourcesChanged, this, [this] { adoptListedSources(); });
}
void ProjectManager::setOMTManager(OMTInputManager* manager) {
    if (omtManager_) disconnect(omtManager_, nullptr, this, nullptr);
    omtManager_ = manager;
    if (manager) connect(manager, &OMTInputManager::sourcesChanged, this, [this] { adoptListedSources(); });
}
void ProjectManager::setAudioInputManager(AudioInputManager* manager) { audioInputManager_ = manager; }

void ProjectManager::setOutputScreens(const std::weak_ptr<ProjectOutputScreens>& screens) {
    screens_ = screens;
    changes_->watchScreens(screens.lock().get());
}

void ProjectManager::setMIDIBindings(const std::weak_ptr<ProjectMIDIBindings>& midi) {
    midi_ = midi;
    changes_->watchMIDI(midi.lock().get());
}

void ProjectManager::setMusicPlaylist(const std::weak_ptr<ProjectMusicPlaylist>& music) {
    music_ = music;
    changes_->watchMusic(music.lock().get());
}

bool ProjectManager::hasUnsavedChanges() const { return changes_->hasUnsavedChanges(); }

void ProjectManager::setCurrentProject(const std::optional<QString>& path, bool includesMediaCopies,
                                       bool showIsOnFile) {
    includesMediaCopies_ = includesMediaCopies;
    if (showIsOnFile) changes_->markSaved();
    if (currentProjectPath_ == path) return;
    currentProjectPath_ = path;
    emit currentProjectPathChanged(currentProjectPath_);
}

// A part that was handed over must still be there; one that never was is left out.
template <typename T>
static bool takeOptional(const std::optional<std::weak_ptr<T>>& ref, std::shared_ptr<T>& out) {
    if (!ref) return true;
    out = ref->lock();
    return out != nullptr;
}

ProjectManager::Attached ProjectManager::attachedForSave() const {
    Attached a;
    a.mixer = mixer_.data();
    if (!a.mixer || !takeOptional(screens_, a.screens) || !takeOptional(midi_, a.midi) ||
        !takeOptional(music_, a.music))
        throw ProjectError(ProjectError::Kind::notAttached);
    return a;
}

// ---- saving ------------------------------------------------------------------------------

std::vector<SavedPIPConfig> ProjectManager::makeSavedPIPConfigs(const std::vector<PictureInPictureConfig>& layout) {
    std::vector<SavedPIPConfig> out;
    out.reserve(layout.size());
    for (const PictureInPictureConfig& p : layout) {
        SavedPIPConfig s;
        s.inputKey = keyOf(p.inputID);
        s.isEnabled = p.isEnabled;
        s.centerX = p.centerX;
        s.centerY = p.centerY;
        s.width = p.width;
        s.height = p.height;
        s.cropLeft = p.cropLeft;
        s.cropRight = p.cropRight;
        s.cropTop = p.cropTop;
        s.cropBottom = p.cropBottom;
        s.keying = p.keying;
        s.showBorder = p.showBorder;
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<std::optional<QString>> ProjectManager::makeSavedDSKKeys(const std::vector<std::optional<QUuid>>& ids) {
    std::vector<std::optional<QString>> out;
    out.reserve(ids.size());
    for (const auto& id : ids) out.push_back(keyOf(id));
    return out;
}

SavedScene ProjectManager::makeSavedScene(const MixerScene& scene, const TrackKeys& trackKeys) {
    SavedScene s;
    s.id = keyOf(scene.id);
    s.name = scene.name;
    s.inputKey = keyOf(scene.inputID);
    s.fadeDuration = scene.fadeDuration;
    s.keying = scene.keying;
    if (scene.pictureInPictures) s.pictureInPictures = makeSavedPIPConfigs(*scene.pictureInPictures);
    if (scene.dskInputIDs) s.dskInputKeys = makeSavedDSKKeys(*scene.dskInputIDs);
    if (scene.musicTrackID)
        if (const auto it = trackKeys.find(*scene.musicTrackID); it != trackKeys.end()) s.musicTrackKey = it->second;
    return s;
}

std::vector<SavedScene> ProjectManager::makeSavedScenes(const std::vector<MixerScene>& scenes,
                                                        const TrackKeys& trackKeys) {
    std::vector<SavedScene> out;
    out.reserve(scenes.size());
    for (const MixerScene& scene : scenes) out.push_back(makeSavedScene(scene, trackKeys));
    return out;
}

std::optional<SavedInput> ProjectManager::recalledRecord(const InputRef& in, const QString& mediaFolder) const {
    const auto* missing = in->as<MissingSourceInput>();
    if (!missing) return std::nullopt;
    const auto it = recalled_.find(in->id());
    if (it == recalled_.end() || it->second.record.kind != missing->originalKindText()) return std::nullopt;
    SavedInput s = it->second.record;
    // A copy in another show's media folder is named where it lies.
    if (s.mediaRelativePath && QDir::cleanPath(mediaFolder) != QDir::cleanPath(it->second.mediaFolder)) {
        s.mediaAbsolutePath = it->second.mediaFolder + QLatin1Char('/') + *s.mediaRelativePath;
        s.mediaRelativePath.reset();
    }
    return s;
}

void ProjectManager::noteLeftOutFile(const SavedInput& s, const QString& mediaFolder, std::size_t index,
                                     std::vector<MediaPlacement>& placements) {
    // A video file or still that a placeholder stands for cannot be copied: a save with
    // media names it, with the reason, instead of leaving it out unsaid.
    const bool picture = s.kind == toRaw(InputKind::stillImage);
    if (!picture && s.kind != toRaw(InputKind::mediaFile)) return;
    QString path;
    if (s.mediaRelativePath)
        path = mediaFolder + QLatin1Char('/') + *s.mediaRelativePath;
    else if (s.mediaAbsolutePath)
        path = *s.mediaAbsolutePath;
    else
        return;
    placements.push_back({MediaPlacement::Kind::leftOut, path, {}, s.name, index, false,
                          picture ? ProjectMediaFolder::Content::picture : ProjectMediaFolder::Content::playable});
}

std::vector<SavedInput> ProjectManager::makeSavedInputs(const Attached& a, const QString& mediaFolder,
                                                        std::vector<MediaPlacement>& placements) {
    std::vector<SavedInput> out;
    for (const InputRef& in : a.mixer->inputs()) {
        if (!in) continue;
        // A placeholder of the last recall goes back as it was recalled, under its key and name now.
        if (std::optional<SavedInput> recalled = recalledRecord(in, mediaFolder)) {
            recalled->key = keyOf(in->id());
            recalled->name = in->base()->name();
            noteLeftOutFile(*recalled, mediaFolder, out.size(), placements);
            out.push_back(std::move(*recalled));
            continue;
        }
        SavedInput s;
        s.key = keyOf(in->id());
        s.name = in->base()->name();
        InputSource* base = in->base().get();
        if (auto* camera = qobject_cast<CaptureDeviceInput*>(base)) {
            s.kind = toRaw(InputKind::captureDevice);
            s.deviceUniqueID = camera->device().uniqueID;
        } else if (auto* ndi = qobject_cast<NDIStreamInput*>(base)) {
            s.kind = toRaw(InputKind::ndi);
            s.ndiSourceName = ndi->ndiSourceName();
        } else if (auto* omt = qobject_cast<OMTStreamInput*>(base)) {
            s.kind = toRaw(InputKind::omt);
            s.omtAddress = omt->omtAddress();
        } else if (auto* media = qobject_cast<MediaFileInput*>(base)) {
            s.kind = toRaw(InputKind::mediaFile);
            placements.push_back({MediaPlacement::Kind::file, media->filePath(), {}, s.name, out.size(), false,
                                  ProjectMediaFolder::Content::playable});
            s.markIn = media->markIn();
            s.markOut = media->markOut();
        } else if (auto* still = qobject_cast<StillImageInput*>(base)) {
            s.kind = toRaw(InputKind::stillImage);
            if (still->sourceURL())
                placements.push_back({MediaPlacement::Kind::file, still->sourceURL()->toLocalFile(), {}, s.name,
                                      out.size(), false, ProjectMediaFolder::Content::picture});
            else
                placements.push_back({MediaPlacement::Kind::picture, {}, still->image(), s.name, out.size(), false});
        } else if (auto* device = qobject_cast<AudioDeviceInput*>(base)) {
            // Kept, so the device comes back with the show when it is there again.
            s.kind = toRaw(InputKind::audioDevice);
            s.deviceUniqueID = device->device().uid;
        } else if (auto* missing = qobject_cast<MissingSourceInput*>(base)) {
            s.kind = missing->originalKindText();
            const SavedSourceIdentifiers& ids = missing->identifiers();
            s.deviceUniqueID = ids.deviceUniqueID;
            s.ndiSourceName = ids.ndiSourceName;
            s.omtAddress = ids.omtAddress;
            s.mediaRelativePath = ids.mediaRelativePath;
            s.mediaAbsolutePath = ids.mediaAbsolutePath;
            noteLeftOutFile(s, mediaFolder, out.size(), placements);
        } else {
            continue;
        }
        out.push_back(std::move(s));
    }
    return out;
}

KalmoProjectFile ProjectManager::makeProjectFile(const Attached& a, const QString& mediaFolder,
                                                 std::vector<MediaPlacement>& placements) {
    const MixerState& m = *a.mixer;
    KalmoProjectFile f;
    f.version = 1;
    f.inputs = makeSavedInputs(a, mediaFolder, placements);

    TrackKeys trackKeys;
    if (a.music) {
        SavedMusicPlaylist playlist;
        playlist.mode = a.music->modeToSave() == ProjectMusicPlaylist::Mode::single ? QStringLiteral("single")
                                                                                     : QStringLiteral("playlist");
        for (const ProjectMusicPlaylist::Track& track : a.music->tracksToSave()) {
            SavedMusicTrack t;
            t.key = keyOf(track.id);
            trackKeys[track.id] = t.key;
            t.name = track.name;
            placements.push_back({MediaPlacement::Kind::file, track.filePath, {}, track.name, playlist.tracks.size(), true,
                                  ProjectMediaFolder::Content::playable});
            playlist.tracks.push_back(std::move(t));
        }
        f.musicPlaylist = std::move(playlist);
    }

    for (const auto& [n, id] : m.outputRouting()) f.outputRouting[QString::number(n)] = keyOf(id);
    if (a.screens)
        for (const auto& [n, name] : a.screens->screenAssignmentsToSave()) f.screenAssignments[QString::number(n)] = name;
    for (const auto& [id, mode] : m.thumbnailAspectModes()) f.aspectModes[keyOf(id)] = toRaw(mode);
    f.faderGains.emplace();
    for (const auto& [id, gain] : m.faderGains()) (*f.faderGains)[keyOf(id)] = static_cast<double>(gain);
    for (const InputRef& in : m.inputs())
        if (in && in->base()->isMuted()) f.mutedKeys.push_back(keyOf(in->id()));

    const MIDIBindingTables midi = a.midi ? a.midi->tablesToSave() : MIDIBindingTables{};
    f.midiInputBindings = savedInputTriggers(midi.bindings);
    for (const auto& [action, trigger] : midi.actionBindings)
        f.midiActionBindings[action] = projectlimits::savedTrigger(trigger);
    f.midiPreviewBindings = savedInputTriggers(midi.previewBindings);
    f.midiDSK1Bindings = savedInputTriggers(midi.dsk1Bindings);
    f.midiDSK2Bindings = savedInputTriggers(midi.dsk2Bindings);
    f.scenes = makeSavedScenes(m.scenes(), trackKeys);
    f.midiSceneBindings = savedInputTriggers(midi.sceneBindings);
    if (midi.faderBinding) f.midiFaderBinding = projectlimits::savedTrigger(*midi.faderBinding);
    f.midiPIPMixPositionBindings = savedNumberTriggers(midi.pipMixPositionBindings);
    f.midiPIPToggleBindings = savedNumberTriggers(midi.pipToggleBindings);
    f.outputBusSelections.emplace();
    for (const auto& [n, bus] : m.outputBusSelections()) (*f.outputBusSelections)[QString::number(n)] = toRaw(bus);
    f.outputNDIEnabled.emplace();
    for (const auto& [n, on] : m.outputNDIEnabled()) (*f.outputNDIEnabled)[QString::number(n)] = on;
    f.outputOMTEnabled.emplace();
    for (const auto& [n, on] : m.outputOMTEnabled()) (*f.outputOMTEnabled)[QString::number(n)] = on;

    f.defaultFadeDuration = m.defaultFadeDuration();
    f.previewKey = keyOf(m.previewInputID());
    f.programKey = keyOf(m.programInputID());
    f.pictureInPictures = makeSavedPIPConfigs(m.pictureInPictures());
    f.canvasMode = toRaw(m.canvasMode());
    f.frameRate = toRaw(m.frameRate());
    f.dual4KOutputResolution = toRaw(m.dual4KOutputResolution());
    f.dskInputKeys = makeSavedDSKKeys(m.dskInputIDs());
    f.ndiUseHX = m.ndiUseHX();
    return f;
}

ProjectManager::SaveJob ProjectManager::prepareSave(const QString& path, bool includeMedia) {
    // A show half recalled is not written over a file, nor is one written twice at once.
    refuseWhileBusy();
    const Attached a = attachedForSave();
    SaveJob job;
    job.path = path;
    job.includeMedia = includeMedia;
    // The folder is needed for copies, and for stills that have no file of their own.
    job.needsFolder = includeMedia;
    for (const InputRef& in : a.mixer->inputs()) {
        if (job.needsFolder) break;
        if (auto* still = in ? in->as<StillImageInput>() : nullptr) job.needsFolder = !still->sourceURL().has_value();
    }
    job.file = makeProjectFile(a, ProjectMediaFolder::location(path), job.placements);
    job.leftovers = leftovers_;
    return job;
}

void ProjectManager::writeShow(ProjectMediaFolder& media, SaveJob& job) {
    std::optional<QString> folder;
    // Noted while the save writes into the folder, so that what it leaves there, should
    // the process end first, goes at the next start.
    std::unique_ptr<HeldFile> note;
    if (job.needsFolder) {
        folder = ProjectMediaFolder::create(job.path);
        if (job.leftovers) note = job.leftovers->noteSaveInto(*folder);
    }
    // Files are copied or written one at a time, inputs in strip order, then the tracks;
    // the first failure stops the save before the show file is written.
    for (const MediaPlacement& p : job.placements) {
        if (p.kind == MediaPlacement::Kind::leftOut) {
            if (job.includeMedia) job.notCopied.push_back({p.name, p.source, ProjectMediaFolder::refusalOf(p.source, p.content)});
            continue;
        }
        if (p.kind == MediaPlacement::Kind::picture) {
            job.file.inputs[p.index].mediaRelativePath = media.writeStillImagePNG(p.picture, p.name, *folder);
            continue;
        }
        const ProjectMediaFolder::Placed placed = media.copyMediaFile(p.source, p.name, job.includeMedia, folder, p.content);
        // What is not media stays where it is, and the save's report names it.
        if (!placed.refusal.isEmpty())
            job.notCopied.push_back({p.name, QFileInfo(p.source).absoluteFilePath(), placed.refusal});
        const ProjectMediaFolder::PathPair& pair = placed.pair;
        if (p.isTrack) {
            SavedMusicTrack& t = job.file.musicPlaylist->tracks[p.index];
            t.mediaRelativePath = pair.relativePath;
            t.mediaAbsolutePath = pair.absolutePath;
        } else {
            SavedInput& s = job.file.inputs[p.index];
            s.mediaRelativePath = pair.relativePath;
            s.mediaAbsolutePath = pair.absolutePath;
        }
    }
    FileWriting::replaceAtomically(job.path, job.file.encodePretty());
}

std::vector<ProjectManager::NotCopied> ProjectManager::save(const QString& path, bool includeMedia) {
    SaveJob job = prepareSave(path, includeMedia);
    writeShow(*mediaFolder_, job);
    setCurrentProject(path, includeMedia);
    return job.notCopied;
}

QString ProjectManager::describeNotCopied(const std::vector<NotCopied>& notCopied) {
    if (notCopied.empty()) return {};
    QString text = QStringLiteral("These files were not copied into the show's media folder, as they are not media "
                                  "Kalmo can open; the show keeps them where they are:");
    for (const NotCopied& n : notCopied)
        text += QStringLiteral("\n\u2022 \u201C%1\u201D, %2: %3").arg(n.name, n.path, n.reason);
    return text;
}

void ProjectManager::saveInBackground(const QString& path, bool includeMedia, SaveFinished finished) {
    auto job = std::make_shared<SaveJob>(prepareSave(path, includeMedia));
    saving_ = true;
    emit savingChanged(true);
    const std::uint64_t changesAtStart = changes_->changeCount();
    // Copies of media can take long: they, and the writing, run away from the main
    // thread. Nothing else uses the media folder's record of copies while a save runs.
    if (!ioQueue_) ioQueue_ = std::make_unique<SerialQueue>("kalmo.project.io");
    saveGate_ = std::make_shared<SaveGate>();
    ioQueue_->async([job, media = mediaFolder_, gate = saveGate_, &scheduler = scheduler_,
                     self = QPointer<ProjectManager>(this), path, includeMedia, changesAtStart,
                     finished = std::move(finished)]() mutable {
        std::optional<QString> failure;
        try {
            writeShow(*media, *job);
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        // The show's record is let go here; only the outcome goes back.
        std::vector<NotCopied> notCopied = std::move(job->notCopied);
        job.reset();
        // A save given up on reports to nobody: the application may be gone.
        const std::lock_guard lock(gate->mutex);
        if (gate->abandoned) return;
        scheduler.post([self, failure, notCopied = std::move(notCopied), path, includeMedia, changesAtStart,
                        finished = std::move(finished)] {
            // With the manager gone the application is closing: nobody waits for the outcome.
            if (!self) return;
            self->saveFinished(failure, path, includeMedia, changesAtStart);
            if (finished) finished(failure, failure ? std::vector<NotCopied>{} : notCopied);
        });
    });
}

void ProjectManager::abandonSave() {
    if (!saving_ || !saveGate_) return;
    {
        const std::lock_guard lock(saveGate_->mutex);
        saveGate_->abandoned = true;
    }
    qCWarning(logCategory("ProjectManager")).noquote()
        << QStringLiteral("save: still under way at quit — left unfinished; the show file on disk is as it was "
                          "before this save, or the whole new show");
    // Its thread is not waited for: it may hang on storage that does not answer, and the
    // process ends around it.
    static_cast<void>(ioQueue_.release());
    saveGate_.reset();
    saving_ = false;
    emit savingChanged(false);
}

void ProjectManager::saveFinished(const std::optional<QString>& failure, const QString& path, bool includeMedia,
                                  std::uint64_t changesAtStart) {
    saving_ = false;
    // A change made while the file was written is not in it, so it is still unsaved.
    if (!failure) setCurrentProject(path, includeMedia, changes_->changeCount() == changesAtStart);
    emit savingChanged(false);
}

// ---- new show ------------------------------------------------------------------------------

std::unique_ptr<HeldFile> ProjectManager::writeBlankShow(bool flushed) {
    const KalmoProjectFile blank;  // version 1, a 2 s fade, every collection empty
    const QByteArray bytes = blank.encodeCompact();
    // A new file under a new name that only this operation reads, after this write, and
    // removes; held meanwhile, so that a crash leaves it to the next start's sweep and
    // no sweep takes it from a new show that runs. The flush to the disk holds the
    // thread for as long as a busy disk takes, so the new show in turns goes without.
    const QString folder = QDir::tempPath();
    std::unique_ptr<HeldFile> file;
    QString name;
    while (!file) {
        name = QString(newShowFilePrefix) + uuidText(QUuid::createUuid()) + QStringLiteral(".json");
        file = HeldFile::create(folder, name, 0600);
        if (!file && errno != EEXIST) break;
    }
    const auto fail = [&](int error) {
        throw FileSystemError(QStringLiteral("Couldn't save \u201C%1\u201D: %2")
                                  .arg(QDir(folder).filePath(name), QString::fromLocal8Bit(std::strerror(error))));
    };
    if (!file) fail(errno);
    if (!FileWriting::writeAll(file->fd(), bytes.constData(), bytes.size()) || (flushed && ::fsync(file->fd()) != 0))
        fail(errno);
    return file;
}

void ProjectManager::finishNewShow() {
    // The blank document holds no PIP layout, so the load left the slots as they were.
    if (mixer_) mixer_->setPictureInPictures(MixerState::defaultPictureInPictures());
    setCurrentProject(std::nullopt, true);
}

void ProjectManager::newShow() {
    refuseWhileBusy();
    if (!mixer_) throw ProjectError(ProjectError::Kind::notAttached);
    // Removed as it goes, whether the recall throws or not.
    const std::unique_ptr<HeldFile> temporary = writeBlankShow(true);
    load(temporary->path());
    finishNewShow();
}

void ProjectManager::newShowInTurns(std::function<void()> completed, std::function<void(const QString&)> failed) {
    refuseWhileBusy();
    if (!mixer_) throw ProjectError(ProjectError::Kind::notAttached);
    std::unique_ptr<HeldFile> temporary = writeBlankShow(false);
    loadInTurns(
        temporary->path(),
        [this, completed = std::move(completed)] {
            finishNewShow();
            if (completed) completed();
        },
        std::move(failed));
    // Removed as the recall ends, whichever way it ends.
    recall_->temporaryFile = std::move(temporary);
}

} // namespace kalmo
