#include "core/Log.h"
#include "core/SerialQueue.h"
#include "core/UuidText.h"
#include "mixer/MixerState.h"
#include "project/ProjectAttached.h"
#include "project/ProjectError.h"
#include "project/ProjectLimits.h"
#include "project/ProjectMIDIBindings.h"
#include "project/ProjectManager.h"
#include "project/ProjectMusicPlaylist.h"
#include "project/ProjectOutputScreens.h"
#include "project/ProjectRecall.h"
#include "sources/AudioInputManager.h"
#include "sources/CaptureInputManager.h"
#include "sources/NDIInputManager.h"
#include "sources/OMTInputManager.h"
#include "sources/StillImageInput.h"

#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <exception>
#include <limits>
#include <sys/stat.h>

namespace kalmo {

namespace {

void trace(const QString& line) { consoleLine(QStringLiteral("📂 ") + line); }

std::optional<QUuid> lookUp(const ProjectManager::InputKeyMap& map, const std::optional<QString>& key) {
    if (!key) return std::nullopt;
    const auto it = map.find(*key);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

QByteArray readDocument(const QString& path) {
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    if (::stat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode))
        throw FileSystemError(QStringLiteral("Couldn't open \u201C%1\u201D: it is not a regular file.").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("Couldn't open \u201C%1\u201D: %2").arg(path, file.errorString()));
    // A show file is small; one this large is not one, and is not read into memory.
    if (file.size() > projectlimits::maxDocumentBytes) throw ProjectError(ProjectError::Kind::decodeFailed);
    QByteArray bytes = file.read(projectlimits::maxDocumentBytes + 1);
    if (file.error() != QFileDevice::NoError)
        throw FileSystemError(QStringLiteral("Couldn't read \u201C%1\u201D: %2").arg(path, file.errorString()));
    if (bytes.size() > projectlimits::maxDocumentBytes) throw ProjectError(ProjectError::Kind::decodeFailed);
    return bytes;
}

template <typename Value, typename Convert>
std::map<qint64, Value> byOutput(const std::optional<std::map<QString, QString>>& saved, Convert convert) {
    std::map<qint64, Value> out;
    if (!saved) return out;
    for (const auto& [name, text] : *saved) {
        const auto n = projectlimits::numberInRange(name, projectlimits::outputCount);
        const auto v = convert(text);
        if (n && v) out[*n] = *v;
    }
    return out;
}

std::map<qint64, bool> outputFlags(const std::optional<SavedFlagMap>& saved) {
    std::map<qint64, bool> out;
    if (!saved) return out;
    for (const auto& [name, on] : *saved)
        if (const auto n = projectlimits::numberInRange(name, projectlimits::outputCount)) out[*n] = on;
    return out;
}

} // namespace

ProjectManager::Attached ProjectManager::attachedForLoad() const {
    Attached a;
    a.mixer = mixer_.data();
    a.captureManager = captureManager_.data();
    a.ndiManager = ndiManager_.data();
    a.omtManager = omtManager_.data();
    a.audioInputManager = audioInputManager_.data();
    const auto present = [](const auto& ref, auto& out) {
        if (!ref) return true;
        out = ref->lock();
        return out != nullptr;
    };
    if (!a.mixer || !a.captureManager || !a.ndiManager || !a.omtManager || !present(screens_, a.screens) ||
        !present(midi_, a.midi) || !present(music_, a.music)) {
        trace(QStringLiteral("load() aborted: not attached"));
        throw ProjectError(ProjectError::Kind::notAttached);
    }
    return a;
}

// ---- conversions of saved records ------------------------------------------------------

PictureInPictureConfig ProjectManager::restorePIPConfig(const SavedPIPConfig& saved, std::size_t index,
                                                        const InputKeyMap& idMap) {
    static const std::vector<PictureInPictureConfig> defaults = MixerState::defaultPictureInPictures();
    const PictureInPictureConfig& fallback = defaults[std::min(index, defaults.size() - 1)];
    const SavedPIPConfig s = projectlimits::pipGeometry(saved, fallback);
    PictureInPictureConfig p;
    p.id = QUuid::createUuid();
    p.inputID = lookUp(idMap, s.inputKey);
    p.isEnabled = s.isEnabled;
    p.centerX = s.centerX;
    p.centerY = s.centerY;
    p.width = s.width;
    p.height = s.height;
    p.cropLeft = s.cropLeft;
    p.cropRight = s.cropRight;
    p.cropTop = s.cropTop;
    p.cropBottom = s.cropBottom;
    p.keying = s.keying;
    p.showBorder = s.showBorder.value_or(true);
    return p;
}

std::vector<PictureInPictureConfig> ProjectManager::restorePIPConfigs(const std::vector<SavedPIPConfig>& saved,
                                                                      const InputKeyMap& idMap) {
    std::vector<PictureInPictureConfig> out;
    out.reserve(saved.size());
    for (std::size_t i = 0; i < saved.size(); ++i) out.push_back(restorePIPConfig(saved[i], i, idMap));
    return out;
}

std::vector<std::optional<QUuid>> ProjectManager::resolveDSKKeys(const std::vector<std::optional<QString>>& keys,
                                                                 const InputKeyMap& idMap) {
    std::vector<std::optional<QUuid>> out;
    out.reserve(keys.size());
    for (const auto& key : keys) out.push_back(lookUp(idMap, key));
    return out;
}

std::optional<MixerScene> ProjectManager::restoreScene(const SavedScene& saved, const InputKeyMap& idMap,
                                                       const TrackKeyMap& trackIDMap) {
    const auto id = uuidFromText(saved.id);
    if (!id) return std::nullopt;
    MixerScene scene;
    scene.id = *id;
    scene.name = saved.name;
    scene.inputID = lookUp(idMap, saved.inputKey);
    scene.fadeDuration = projectlimits::duration(saved.fadeDuration, MixerScene{}.fadeDuration);
    scene.keying = projectlimits::keying(saved.keying);
    if (saved.pictureInPictures) {
        // A scene holds at most the slots the mixer has.
        std::vector<SavedPIPConfig> layout = *saved.pictureInPictures;
        if (layout.size() > std::size_t(projectlimits::pipSlotCount)) layout.resize(projectlimits::pipSlotCount);
        scene.pictureInPictures = restorePIPConfigs(layout, idMap);
    }
    if (saved.dskInputKeys) {
        std::vector<std::optional<QString>> keys = *saved.dskInputKeys;
        // Two DSK buses: a longer list is cut, a shorter one filled with empty buses.
        keys.resize(2);
        scene.dskInputIDs = resolveDSKKeys(keys, idMap);
    }
    scene.musicTrackID = lookUp(trackIDMap, saved.musicTrackKey);
    return scene;
}

std::vector<MixerScene> ProjectManager::restoreScenes(const std::vector<SavedScene>& saved, const InputKeyMap& idMap,
                                                      const TrackKeyMap& trackIDMap) {
    std::vector<MixerScene> out;
    for (const SavedScene& s : saved) {
        if (out.size() >= std::size_t(projectlimits::maxScenes)) break;
        if (auto scene = restoreScene(s, idMap, trackIDMap)) out.push_back(std::move(*scene));
    }
    return out;
}

// ---- the load --------------------------------------------------------------------------------

void ProjectManager::refuseWhileBusy() const {
    if (recall_) throw ProjectError(ProjectError::Kind::recallInProgress);
    if (saving_) throw ProjectError(ProjectError::Kind::saveInProgress);
}

ProjectManager::ReadShow ProjectManager::readShow(const QString& path) {
    ReadShow read;
    read.mediaFolder = ProjectMediaFolder::location(path);
    try {
        const QByteArray bytes = readDocument(path);
        read.bytes = bytes.size();
        try {
            read.file = KalmoProjectFile::decode(bytes);
        } catch (const DecodeError& e) {
            read.decodeError = QString::fromUtf8(e.what());
            throw ProjectError(ProjectError::Kind::decodeFailed);
        }
        read.picturePaths = picturePaths(read.file->inputs, read.mediaFolder);
    } catch (const std::exception& e) {
        read.file.reset();
        read.failure = std::current_exception();
        read.failureText = QString::fromUtf8(e.what());
    }
    return read;
}

bool ProjectManager::traceRead(const ReadShow& read) {
    if (read.bytes) trace(QStringLiteral("read %1 bytes").arg(*read.bytes));
    if (!read.decodeError.isEmpty()) trace(QStringLiteral("decode FAILED: ") + read.decodeError);
    if (!read.file) return false;
    const KalmoProjectFile& file = *read.file;
    trace(QStringLiteral("decoded OK: %1 inputs, %2 scenes, pictureInPictures=%3")
              .arg(file.inputs.size())
              .arg(file.scenes ? file.scenes->size() : 0)
              .arg(file.pictureInPictures ? qint64(file.pictureInPictures->size()) : qint64(-1)));
    return true;
}

std::unique_ptr<ProjectManager::Recall> ProjectManager::beginLoad(const QString& path) {
    refuseWhileBusy();
    trace(QStringLiteral("load() start: ") + QFileInfo(path).fileName());
    attachedForLoad();
    ReadShow read = readShow(path);
    if (!traceRead(read)) std::rethrow_exception(read.failure);
    auto r = std::make_unique<Recall>();
    r->file = std::move(*read.file);
    r->path = path;
    r->mediaFolder = read.mediaFolder;
    r->picturePaths = std::move(read.picturePaths);
    return r;
}

void ProjectManager::load(const QString& path) {
    const std::unique_ptr<Recall> r = beginLoad(path);
    // Every picture is ready before the show starts to change.
    std::optional<QString> over;
    r->pictures = StillPictureLoader::load(r->picturePaths, stillPictureBudget_, &over);
    if (over) {
        trace(QStringLiteral("still pictures beyond the memory budget at ") + *over);
        throw ProjectError(ProjectError::Kind::picturesTooLarge, QFileInfo(*over).fileName());
    }
    r->stage = Recall::Stage::removing;
    runRecallSteps(*r, std::numeric_limits<double>::infinity());
}

void ProjectManager::loadInTurns(const QString& path, std::function<void()> completed,
                                 std::function<void(const QString&)> failed) {
    refuseWhileBusy();
    trace(QStringLiteral("load() start: ") + QFileInfo(path).fileName());
    attachedForLoad();
    auto r = std::make_unique<Recall>();
    r->path = path;
    r->number = ++recallsStarted_;
    r->completed = std::move(completed);
    r->failed = std::move(failed);
    recall_ = std::move(r);
    emit loadingChanged(true);
    // A show file may be large: it is read and decoded away from the main thread.
    if (!ioQueue_) ioQueue_ = std::make_unique<SerialQueue>("kalmo.project.io");
    ioQueue_->async([path, number = recall_->number, &scheduler = scheduler_, self = QPointer<ProjectManager>(this)] {
        auto read = std::make_shared<ReadShow>(readShow(path));
        scheduler.post([self, number, read] {
            if (self) self->showRead(number, std::move(*read));
        });
    });
}

void ProjectManager::showRead(std::uint64_t recall, ReadShow read) {
    // A recall that has ended meanwhile (the application is closing) takes nothing.
    if (!recall_ || recall_->number != recall || recall_->stage != Recall::Stage::reading) return;
    if (!traceRead(read)) {
        failRecall(read.failureText);
        return;
    }
    Recall& r = *recall_;
    r.file = std::move(*read.file);
    r.mediaFolder = read.mediaFolder;
    r.stage = Recall::Stage::pictures;
    // The show stays as it is while the pictures are made ready.
    r.loader = std::make_unique<StillPictureLoader>(read.picturePaths, stillPictureBudget_);
    r.loader->start(scheduler_, [self = QPointer<ProjectManager>(this)] {
        if (self) self->continueRecall();
    });
}

void ProjectManager::failRecall(const QString& failure) {
    const std::function<void(const QString&)> failed = std::move(recall_->failed);
    endRecall();
    if (failed) failed(failure);
}

void ProjectManager::continueRecall() {
    if (!recall_) return;
    Recall& r = *recall_;
    if (r.stage == Recall::Stage::reading) return;
    if (r.stage == Recall::Stage::pictures) {
        if (!r.loader || !r.loader->isReady()) return;
        if (const auto over = r.loader->overBudget()) {
            trace(QStringLiteral("still pictures beyond the memory budget at ") + *over);
            failRecall(ProjectError::descriptionOf(ProjectError::Kind::picturesTooLarge, QFileInfo(*over).fileName()));
            return;
        }
        r.pictures = r.loader->takePictures();
        r.loader.reset();
        r.stage = Recall::Stage::removing;
    }
    bool complete = false;
    try {
        complete = runRecallSteps(r, turnBudget_);
    } catch (const ProjectError&) {
        // A part of the show went away between two turns: the application is closing.
        endRecall();
        return;
    }
    if (!complete) {
        r.nextTurn = scheduler_.after(turnGap, [self = QPointer<ProjectManager>(this)] {
            if (self) self->continueRecall();
        });
        return;
    }
    const std::function<void()> completed = std::move(r.completed);
    endRecall();
    if (completed) completed();
}

void ProjectManager::endRecall() {
    recall_.reset();
    emit loadingChanged(false);
}

void ProjectManager::removeOldInput(MixerState& m, InputRef in) {
    // Giving back a large picture's memory takes long enough to stall the main thread,
    // so the picture is held until the input is gone and then let go on a worker.
    std::vector<QImage> images;
    std::vector<FramePtr> frames;
    if (const auto* still = in->as<StillImageInput>()) {
        images.push_back(still->image());
        frames.push_back(still->madeFrame());
    }
    const QString name = in->base()->name();
    trace(QStringLiteral("removeInput starting: %1 (%2)").arg(name, toRaw(in->base()->kind())));
    m.removeInput(in->id());
    trace(QStringLiteral("removeInput done: ") + name);
    in.reset();
    if (images.empty()) return;
    if (!releaseQueue_) releaseQueue_ = std::make_unique<SerialQueue>("kalmo.project.release");
    releaseQueue_->async([images = std::move(images), frames = std::move(frames)]() mutable {
        frames.clear();
        images.clear();
    });
}

bool ProjectManager::runRecallSteps(Recall& r, double budget) {
    using Clock = std::chrono::steady_clock;
    const Attached a = attachedForLoad();
    MixerState& m = *a.mixer;
    const Clock::time_point start = Clock::now();
    const auto timeLeft = [&] { return std::chrono::duration<double>(Clock::now() - start).count() < budget; };
    do {
        switch (r.stage) {
        case Recall::Stage::reading:
        case Recall::Stage::pictures:
            return false;
        case Recall::Stage::removing:
            if (!r.existing) {
                r.existing = m.inputs();
                trace(QStringLiteral("removing %1 existing inputs").arg(r.existing->size()));
            }
            if (r.nextRemoval < r.existing->size()) {
                // Each old input goes as it is removed (unless a view still holds it),
                // so none is left by the time the new show's players start.
                if (InputRef in = std::move((*r.existing)[r.nextRemoval++])) removeOldInput(m, std::move(in));
                if (r.nextRemoval < r.existing->size()) break;
            }
            trace(QStringLiteral("all existing inputs removed"));
            r.existing.reset();
            r.stage = Recall::Stage::restoring;
            break;
        case Recall::Stage::restoring:
            if (restoreNextInput(r)) r.stage = Recall::Stage::settings;
            break;
        case Recall::Stage::settings: {
            // An input the operator removed between two turns is not named again.
            std::erase_if(r.idMap, [&](const auto& entry) { return !m.input(entry.second); });
            applySettings(a, r.file, r.mediaFolder, r.idMap);
            setCurrentProject(r.path, QFileInfo::exists(r.mediaFolder));
            trace(QStringLiteral("load() complete"));
            return true;
        }
        }
    } while (timeLeft());
    return false;
}

void ProjectManager::applySettings(const Attached& a, const KalmoProjectFile& file, const QString& mediaFolder,
                                   const InputKeyMap& idMap) {
    MixerState& m = *a.mixer;

    m.setDefaultFadeDuration(projectlimits::duration(file.defaultFadeDuration, 2.0));
    if (const auto preview = lookUp(idMap, file.previewKey)) m.setPreviewInputID(preview);
    if (const auto program = lookUp(idMap, file.programKey)) m.setProgramInputID(program);

    m.setOutputRoutingMap(byOutput<QUuid>(std::optional(file.outputRouting),
                                          [&](const QString& key) { return lookUp(idMap, key); }));

    AspectModeMap modes = m.thumbnailAspectModes();
    for (const auto& [key, text] : file.aspectModes) {
        const auto id = lookUp(idMap, key);
        const auto mode = fromRaw<ThumbnailAspectMode>(text);
        if (id && mode) modes[*id] = *mode;
    }
    m.setThumbnailAspectModes(modes);

    if (file.faderGains)
        for (const auto& [key, gain] : *file.faderGains) {
            const auto id = lookUp(idMap, key);
            const auto g = projectlimits::faderGain(gain);
            if (id && g) m.setFaderGain(*g, *id);
        }
    for (const QString& key : file.mutedKeys)
        if (const auto id = lookUp(idMap, key)) m.setInputMuted(true, *id);

    m.setCanvasMode(fromRaw<CanvasMode>(file.canvasMode.value_or(QString())).value_or(CanvasMode::hd));
    m.setFrameRate(fromRaw<FrameRate>(file.frameRate.value_or(QString())).value_or(FrameRate::p25));
    m.setDual4KOutputResolution(fromRaw<Dual4KOutputResolution>(file.dual4KOutputResolution.value_or(QString()))
                                    .value_or(Dual4KOutputResolution::standard4K));
    m.setOutputBusSelections(
        byOutput<OutputBusSelection>(file.outputBusSelections, [](const QString& t) { return fromRaw<OutputBusSelection>(t); }));
    m.setOutputNDIEnabled(outputFlags(file.outputNDIEnabled));
    m.setOutputOMTEnabled(outputFlags(file.outputOMTEnabled));
    if (file.ndiUseHX) m.setNdiUseHX(*file.ndiUseHX);

    std::vector<std::optional<QString>> dskKeys = file.dskInputKeys.value_or(std::vector<std::optional<QString>>{});
    dskKeys.resize(2);
    m.setDskInputIDs(resolveDSKKeys(dskKeys, idMap));

    if (a.screens)
        for (const auto& [name, display] : file.screenAssignments)
            if (const auto n = projectlimits::numberInRange(name, projectlimits::outputCount))
                a.screens->assignScreen(*n, display);

    const TrackKeyMap trackIDMap = restoreMusic(a, file, mediaFolder);

    trace(QStringLiteral("restoring PIP layout and scenes"));
    if (file.pictureInPictures) {
        std::vector<PictureInPictureConfig> layout = restorePIPConfigs(*file.pictureInPictures, idMap);
        const std::vector<PictureInPictureConfig>& live = m.pictureInPictures();
        if (layout.size() < live.size())
            layout.insert(layout.end(), live.begin() + static_cast<std::ptrdiff_t>(layout.size()), live.end());
        layout.resize(live.size());
        m.setPictureInPictures(layout);
    }
    m.setScenes(restoreScenes(file.scenes.value_or(std::vector<SavedScene>{}), idMap, trackIDMap));

    restoreMIDI(a, file, idMap);
}

ProjectManager::TrackKeyMap ProjectManager::restoreMusic(const Attached& a, const KalmoProjectFile& file,
                                                         const QString& mediaFolder) {
    TrackKeyMap trackIDMap;
    if (!file.musicPlaylist || !a.music) return trackIDMap;
    const auto mode = file.musicPlaylist->mode == QLatin1String("single") ? ProjectMusicPlaylist::Mode::single
                                                                           : ProjectMusicPlaylist::Mode::playlist;
    std::vector<ProjectMusicPlaylist::Track> tracks;
    for (const SavedMusicTrack& saved : file.musicPlaylist->tracks) {
        if (tracks.size() >= std::size_t(projectlimits::maxMusicTracks)) break;
        const auto path = ProjectMediaFolder::resolve(saved.mediaRelativePath, saved.mediaAbsolutePath, mediaFolder);
        if (!path) continue;
        ProjectMusicPlaylist::Track track;
        track.id = QUuid::createUuid();
        track.filePath = *path;
        // The operator's name for the track, not the name of its file.
        track.name = saved.name.trimmed().isEmpty() ? QFileInfo(*path).completeBaseName() : saved.name;
        trackIDMap[saved.key] = track.id;
        tracks.push_back(std::move(track));
    }
    const std::optional<QUuid> first = tracks.empty() ? std::nullopt : std::optional<QUuid>(tracks.front().id);
    a.music->restore(mode, tracks, first);
    return trackIDMap;
}

void ProjectManager::restoreMIDI(const Attached& a, const KalmoProjectFile& file, const InputKeyMap& idMap) {
    if (!a.midi) return;
    const auto inputTable = [&](const std::optional<SavedTriggerMap>& saved) {
        MIDIBindingTables::InputTable out;
        if (!saved) return out;
        for (const auto& [key, trigger] : *saved) {
            const auto id = lookUp(idMap, key);
            const auto t = projectlimits::trigger(trigger);
            if (id && t) out[*id] = *t;
        }
        return out;
    };
    const auto numberTable = [](const std::optional<SavedTriggerMap>& saved, qint64 count) {
        MIDIBindingTables::NumberTable out;
        if (!saved) return out;
        for (const auto& [name, trigger] : *saved) {
            const auto n = projectlimits::numberInRange(name, count);
            const auto t = projectlimits::trigger(trigger);
            if (n && t) out[*n] = *t;
        }
        return out;
    };
    MIDIBindingTables tables;
    tables.bindings = inputTable(file.midiInputBindings);
    for (const auto& [action, trigger] : file.midiActionBindings)
        if (const auto t = projectlimits::trigger(trigger)) tables.actionBindings[action] = *t;
    if (file.midiSceneBindings)
        for (const auto& [idText, trigger] : *file.midiSceneBindings) {
            const auto id = uuidFromText(idText);
            const auto t = projectlimits::trigger(trigger);
            if (id && t) tables.sceneBindings[*id] = *t;
        }
    tables.previewBindings = inputTable(file.midiPreviewBindings);
    tables.dsk1Bindings = inputTable(file.midiDSK1Bindings);
    tables.dsk2Bindings = inputTable(file.midiDSK2Bindings);
    if (file.midiFaderBinding) tables.faderBinding = projectlimits::trigger(*file.midiFaderBinding);
    tables.pipMixPositionBindings = numberTable(file.midiPIPMixPositionBindings, projectlimits::maxPIPMixPosition);
    tables.pipToggleBindings = numberTable(file.midiPIPToggleBindings, projectlimits::pipSlotCount);
    a.midi->restoreTables(tables);
}

} // namespace kalmo
