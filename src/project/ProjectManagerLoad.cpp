#include "core/Log.h"
#include "core/UuidText.h"
#include "mixer/MixerState.h"
#include "project/ProjectAttached.h"
#include "project/ProjectError.h"
#include "project/ProjectLimits.h"
#include "project/ProjectMIDIBindings.h"
#include "project/ProjectManager.h"
#include "project/ProjectMusicPlaylist.h"
#include "project/ProjectOutputScreens.h"
#include "sources/AudioInputManager.h"
#include "sources/CaptureInputManager.h"
#include "sources/NDIInputManager.h"
#include "sources/OMTInputManager.h"

#include <QFile>
#include <QFileInfo>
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

void ProjectManager::load(const QString& path) {
    trace(QStringLiteral("load() start: ") + QFileInfo(path).fileName());
    const Attached a = attachedForLoad();
    const QByteArray bytes = readDocument(path);
    trace(QStringLiteral("read %1 bytes").arg(bytes.size()));
    KalmoProjectFile file;
    try {
        file = KalmoProjectFile::decode(bytes);
    } catch (const DecodeError& e) {
        trace(QStringLiteral("decode FAILED: ") + QString::fromUtf8(e.what()));
        throw ProjectError(ProjectError::Kind::decodeFailed);
    }
    trace(QStringLiteral("decoded OK: %1 inputs, %2 scenes, pictureInPictures=%3")
              .arg(file.inputs.size())
              .arg(file.scenes ? file.scenes->size() : 0)
              .arg(file.pictureInPictures ? qint64(file.pictureInPictures->size()) : qint64(-1)));

    const QString mediaFolder = ProjectMediaFolder::location(path);
    applyProjectFile(a, file, mediaFolder);
    setCurrentProject(path, QFileInfo::exists(mediaFolder));
    trace(QStringLiteral("load() complete"));
}

void ProjectManager::applyProjectFile(const Attached& a, const KalmoProjectFile& file, const QString& mediaFolder) {
    MixerState& m = *a.mixer;

    InputList existing = m.inputs();
    trace(QStringLiteral("removing %1 existing inputs").arg(existing.size()));
    for (const InputRef& in : existing) {
        if (!in) continue;
        const QString name = in->base()->name();
        trace(QStringLiteral("removeInput starting: %1 (%2)").arg(name, toRaw(in->base()->kind())));
        m.removeInput(in->id());
        trace(QStringLiteral("removeInput done: ") + name);
    }
    trace(QStringLiteral("all existing inputs removed"));
    // The old inputs go now (unless a view still holds one), before the new show's
    // players start.
    existing.clear();

    const InputKeyMap idMap = restoreInputs(file.inputs, mediaFolder);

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
