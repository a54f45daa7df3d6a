/*
 * Recalls a show from its file, either in one call (load) or over turns of the main loop
 * (loadInTurns). Both read, decode and trim the file through readShow and have the still pictures
 * ready before the show is touched. They then share runRecallSteps, which removes the old inputs,
 * restores the new ones and puts back the settings one step at a time. All progress is kept in a
 * Recall: load holds it locally, while loadInTurns keeps it in recall_, which is what isLoading
 * and refuseWhileBusy look at. Inputs come before settings because settings name inputs by saved
 * key and are resolved through the Recall's key map.
 */
#include "core/Log.h"
#include "core/SerialQueue.h"
#include "core/UuidText.h"
#include "midi/MIDIAction.h"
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
#include <pthread.h>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace kalmo {

namespace {

void trace(const QString& line) { consoleLine(QStringLiteral("📂 ") + line); }

// An absent key and a key that no restored input or track has give the same result, so a dangling
// reference in the file turns into "none" and not into an error.
std::optional<QUuid> lookUp(const ProjectManager::InputKeyMap& map, const std::optional<QString>& key) {
    if (!key) return std::nullopt;
    const auto it = map.find(*key);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

// Reads the whole file, throwing FileSystemError when it cannot be read and ProjectError
// (decodeFailed) when it is too large to be a show.
QByteArray readDocument(const QString& path) {
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    // Checked before opening, because opening a pipe for reading blocks until something writes to
    // it. When stat itself fails, as for a file that does not exist, the open below fails and
    // supplies the text.
    if (::stat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode))
        throw FileSystemError(QStringLiteral("Couldn't open \u201C%1\u201D: it is not a regular file.").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("Couldn't open \u201C%1\u201D: %2").arg(path, file.errorString()));
    // A show file is small; one this large is not one, and is not read into memory.
    if (file.size() > projectlimits::maxDocumentBytes) throw ProjectError(ProjectError::Kind::decodeFailed);
    // One byte more than the limit is asked for, so a file that grew after the size check still
    // shows: with a limit of L, a result of L + 1 bytes is refused below, while exactly L passes.
    QByteArray bytes = file.read(projectlimits::maxDocumentBytes + 1);
    // read() returns fewer or no bytes on an error, which by length alone looks like a short file,
    // so the error state is asked first.
    if (file.error() != QFileDevice::NoError)
        throw FileSystemError(QStringLiteral("Couldn't read \u201C%1\u201D: %2").arg(path, file.errorString()));
    if (bytes.size() > projectlimits::maxDocumentBytes) throw ProjectError(ProjectError::Kind::decodeFailed);
    return bytes;
}

// Turns a map keyed by output numbers as text into one keyed by number. An entry is dropped when
// its name is no output number in range or when `convert` gives nothing for its value; an absent
// map gives an empty one.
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

// The same for on/off values, which need no conversion. An entry that is off is kept as false;
// only a name that is no valid output number drops it.
std::map<qint64, bool> outputFlags(const std::optional<SavedFlagMap>& saved) {
    std::map<qint64, bool> out;
    if (!saved) return out;
    for (const auto& [name, on] : *saved)
        if (const auto n = projectlimits::numberInRange(name, projectlimits::outputCount)) out[*n] = on;
    return out;
}

} // namespace

// Gathers the parts a recall works on and throws when a needed one is gone. The weak references
// are locked into the result, so those parts stay alive as long as the caller keeps it. Some
// callers ignore the result and call it just for the check.
ProjectManager::Attached ProjectManager::attachedForLoad() const {
    Attached a;
    a.mixer = mixer_.data();
    a.captureManager = captureManager_.data();
    a.ndiManager = ndiManager_.data();
    a.omtManager = omtManager_.data();
    a.audioInputManager = audioInputManager_.data();
    // Tells "never handed over" from "gone": an unset optional passes and leaves `out` null, so
    // the recall skips that part, while an expired pointer fails the whole check.
    const auto present = [](const auto& ref, auto& out) {
        if (!ref) return true;
        out = ref->lock();
        return out != nullptr;
    };
    // The audio input manager is not among the conditions. Without it a recall still runs, and
    // saved audio devices come back as placeholders.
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
    // A slot beyond the defaults borrows the last one: with five defaults, index 7 gives min(7, 4)
    // = 4. The defaults must not be empty, or size() - 1 would wrap around.
    const PictureInPictureConfig& fallback = defaults[std::min(index, defaults.size() - 1)];
    // Replaces bad geometry before anything is copied, so the fields below are taken from `s` and
    // not from `saved`.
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
    // A record without the field gets a border, so absent and false mean different things here.
    p.showBorder = s.showBorder.value_or(true);
    return p;
}

// The position is passed on because each slot falls back to the default of its own index, not to
// one common default.
std::vector<PictureInPictureConfig> ProjectManager::restorePIPConfigs(const std::vector<SavedPIPConfig>& saved,
                                                                      const InputKeyMap& idMap) {
    std::vector<PictureInPictureConfig> out;
    out.reserve(saved.size());
    for (std::size_t i = 0; i < saved.size(); ++i) out.push_back(restorePIPConfig(saved[i], i, idMap));
    return out;
}

// Keeps one entry per key, empty where the input is unknown. The position in the list is the bus,
// so dropping an entry would shift the later keys to another bus.
std::vector<std::optional<QUuid>> ProjectManager::resolveDSKKeys(const std::vector<std::optional<QString>>& keys,
                                                                 const InputKeyMap& idMap) {
    std::vector<std::optional<QUuid>> out;
    out.reserve(keys.size());
    for (const auto& key : keys) out.push_back(lookUp(idMap, key));
    return out;
}

std::optional<MixerScene> ProjectManager::restoreScene(const SavedScene& saved, const InputKeyMap& idMap,
                                                       const TrackKeyMap& trackIDMap) {
    // The scene keeps its saved identity, unlike PIP slots and music tracks, which get new ones.
    // The file's MIDI scene bindings name scenes by this identity, and restoreMIDI uses it as it
    // stands.
    const auto id = uuidFromText(saved.id);
    if (!id) return std::nullopt;
    MixerScene scene;
    scene.id = *id;
    scene.name = saved.name;
    scene.inputID = lookUp(idMap, saved.inputKey);
    // A duration that is out of bounds takes the value a new MixerScene starts with.
    scene.fadeDuration = projectlimits::duration(saved.fadeDuration, MixerScene{}.fadeDuration);
    scene.keying = projectlimits::keying(saved.keying);
    // An absent layout leaves the scene's field as a new scene has it, which is not the same as a
    // saved empty list; the DSK keys below are treated likewise.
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
    // A track whose file was not found has no entry in the map, so the scene comes back without
    // music.
    scene.musicTrackID = lookUp(trackIDMap, saved.musicTrackKey);
    return scene;
}

std::vector<MixerScene> ProjectManager::restoreScenes(const std::vector<SavedScene>& saved, const InputKeyMap& idMap,
                                                      const TrackKeyMap& trackIDMap) {
    std::vector<MixerScene> out;
    for (const SavedScene& s : saved) {
        // Counts the scenes restored and not the records read, so a record with an unreadable
        // identity does not use up a place.
        if (out.size() >= std::size_t(projectlimits::maxScenes)) break;
        if (auto scene = restoreScene(s, idMap, trackIDMap)) out.push_back(std::move(*scene));
    }
    return out;
}

// ---- the load --------------------------------------------------------------------------------

bool ProjectManager::isRecallReading() const {
    // These are the stages before the first old input is removed. load() never sets recall_, so
    // this speaks of recalls in turns only.
    return recall_ && (recall_->stage == Recall::Stage::reading || recall_->stage == Recall::Stage::pictures);
}

// When this returns, no save is running and recall_ is empty, so the caller can go on to start its
// own operation. It may have dropped a pending recall on the way.
void ProjectManager::refuseWhileBusy() {
    if (saving_) throw ProjectError(ProjectError::Kind::saveInProgress);
    if (!recall_) return;
    // A show half replaced is not written over a file nor replaced again; one that has
    // not started to change gives way.
    if (!isRecallReading()) throw ProjectError(ProjectError::Kind::recallInProgress);
    dropRecall();
}

// Requires a recall in recall_. The name and the callback are taken out first, because endRecall
// destroys the Recall that holds them.
void ProjectManager::dropRecall() {
    const QString name = QFileInfo(recall_->path).fileName();
    trace(QStringLiteral("load() given up before the show changed: ") + name);
    const std::function<void(const QString&)> failed = std::move(recall_->failed);
    endRecall();
    // Told in a later turn: the operation that dropped it is under way in this one.
    if (failed)
        scheduler_.post([failed, text = ProjectError::descriptionOf(ProjectError::Kind::recallDropped, name)] {
            failed(text);
        });
}

namespace {

// Lists the kinds restoreNextInput has a branch for, and the two must be changed together: a kind
// missing here would be restored, but its routing, gains, mutes and MIDI bindings would already
// have been trimmed away.
bool restorableKind(const QString& kind) {
    for (const char* k : {"captureDevice", "ndi", "omt", "mediaFile", "stillImage", "audioDevice"})
        if (kind == QLatin1String(k)) return true;
    return false;
}

template <typename Map, typename Keep>
void keepOnly(Map& map, Keep keep) {
    std::erase_if(map, [&](const auto& entry) { return !keep(entry); });
}

// The variant for optional maps: an absent map stays absent and is not turned into an empty one.
template <typename Map, typename Keep>
void keepOnly(std::optional<Map>& map, Keep keep) {
    if (map) keepOnly(*map, keep);
}

// Leaves out of a decoded show what a recall would never use: references to inputs the
// file does not restore, repeated ones, entries under numbers or names that nothing
// has, records beyond the limits. However large the file, what is left holds at most a
// few thousand entries, so putting it back costs the main thread little.
void trimForRecall(KalmoProjectFile& f) {
    // Only the first maxInputs records count, as restoreNextInput restores no more than that;
    // references to later ones would lead nowhere. The input list itself is not cut, since
    // findFiles and restoreNextInput each apply the limit.
    std::set<QString> keys;
    for (std::size_t i = 0; i < f.inputs.size() && i < std::size_t(projectlimits::maxInputs); ++i)
        if (restorableKind(f.inputs[i].kind)) keys.insert(f.inputs[i].key);
    const auto named = [&](const QString& key) { return keys.count(key) > 0; };
    const auto byKey = [&](const auto& entry) { return named(entry.first); };
    const auto output = [](const auto& entry) {
        return projectlimits::numberInRange(entry.first, projectlimits::outputCount).has_value();
    };

    // Keeps the first mention of each known key, in file order: a, b, a becomes a, b. Each entry
    // costs applyNextSetting a step, so repeats would only lengthen the recall.
    std::vector<QString> muted;
    std::set<QString> seen;
    for (const QString& key : f.mutedKeys)
        if (named(key) && seen.insert(key).second) muted.push_back(key);
    f.mutedKeys = std::move(muted);
    keepOnly(f.aspectModes, byKey);
    keepOnly(f.faderGains, byKey);
    keepOnly(f.midiInputBindings, byKey);
    keepOnly(f.midiPreviewBindings, byKey);
    keepOnly(f.midiDSK1Bindings, byKey);
    keepOnly(f.midiDSK2Bindings, byKey);
    // Both ends are checked here: the output number must exist and the input it shows must be one
    // the file restores.
    keepOnly(f.outputRouting, [&](const auto& entry) { return output(entry) && named(entry.second); });
    keepOnly(f.screenAssignments, output);
    keepOnly(f.outputBusSelections, output);
    keepOnly(f.outputNDIEnabled, output);
    keepOnly(f.outputOMTEnabled, output);
    keepOnly(f.midiActionBindings, [](const auto& entry) { return fromRaw<MIDIAction>(entry.first).has_value(); });
    keepOnly(f.midiPIPMixPositionBindings, [](const auto& entry) {
        return projectlimits::numberInRange(entry.first, projectlimits::maxPIPMixPosition).has_value();
    });
    keepOnly(f.midiPIPToggleBindings, [](const auto& entry) {
        return projectlimits::numberInRange(entry.first, projectlimits::pipSlotCount).has_value();
    });
    // Collected after the scenes have been filtered and cut, so that bindings to a dropped scene
    // go too.
    std::set<QUuid> sceneIDs;
    if (f.scenes) {
        // Scenes whose identity is no UUID text are dropped; of the rest, as many as a show holds.
        std::erase_if(*f.scenes, [](const SavedScene& s) { return !uuidFromText(s.id); });
        if (f.scenes->size() > std::size_t(projectlimits::maxScenes)) f.scenes->resize(projectlimits::maxScenes);
        // The dereference relies on the erase above, which left only scenes whose identity can be
        // read.
        for (const SavedScene& s : *f.scenes) sceneIDs.insert(*uuidFromText(s.id));
    }
    // Scenes are matched by UUID value and not by the text of the key.
    keepOnly(f.midiSceneBindings, [&](const auto& entry) {
        const auto id = uuidFromText(entry.first);
        return id && sceneIDs.count(*id) > 0;
    });
}

} // namespace

// Its lists are read by position later on. found.inputs has one entry per input record up to the
// limit, empty for kinds without a file and for files not found. found.pictures is a plain list of
// the stills' paths to load.
ProjectManager::FoundFiles ProjectManager::findFiles(const KalmoProjectFile& file, const QString& mediaFolder) {
    FoundFiles found;
    const std::size_t inputs = std::min(file.inputs.size(), std::size_t(projectlimits::maxInputs));
    found.inputs.resize(inputs);
    for (std::size_t i = 0; i < inputs; ++i) {
        const SavedInput& s = file.inputs[i];
        const bool still = s.kind == QLatin1String("stillImage");
        if (!still && s.kind != QLatin1String("mediaFile")) continue;
        found.inputs[i] = ProjectMediaFolder::resolve(s.mediaRelativePath, s.mediaAbsolutePath, mediaFolder);
        if (still && found.inputs[i]) found.pictures.push_back(*found.inputs[i]);
    }
    // As many music tracks as a playlist holds, of those whose file is there.
    if (file.musicPlaylist) {
        // Counts only the tracks whose file was found, while found.tracks also gets an empty entry
        // for each missing one, so that it stays in step with the saved records. For found,
        // missing, found the list has three entries and the count is 2.
        std::size_t tracks = 0;
        for (const SavedMusicTrack& t : file.musicPlaylist->tracks) {
            if (tracks >= std::size_t(projectlimits::maxMusicTracks)) break;
            found.tracks.push_back(ProjectMediaFolder::resolve(t.mediaRelativePath, t.mediaAbsolutePath, mediaFolder));
            if (found.tracks.back()) ++tracks;
        }
    }
    return found;
}

// Reports failure in its result instead of throwing, because loadInTurns runs it on a thread of
// its own, where an escaping exception would end the process. On failure `file` is empty,
// `failure` keeps the exception for load() to throw again, and `failureText` keeps its words for
// the operator.
ProjectManager::ReadShow ProjectManager::readShow(const QString& path) {
    ReadShow read;
    read.mediaFolder = ProjectMediaFolder::location(path);
    try {
        const QByteArray bytes = readDocument(path);
        read.bytes = bytes.size();
        // The decoder's own message goes into decodeError for the trace lines; the caller gets the
        // general decodeFailed error in its place.
        try {
            read.file = KalmoProjectFile::decode(bytes);
        } catch (const DecodeError& e) {
            read.decodeError = QString::fromUtf8(e.what());
            throw ProjectError(ProjectError::Kind::decodeFailed);
        }
        // The counts are taken before trimming, so the trace shows what the file held and not what
        // is left of it. -1 stands for a file without a PIP list, as opposed to an empty one.
        read.decodedInputs = read.file->inputs.size();
        read.decodedScenes = read.file->scenes ? read.file->scenes->size() : 0;
        read.decodedPIPSlots = read.file->pictureInPictures ? qint64(read.file->pictureInPictures->size()) : -1;
        trimForRecall(*read.file);
        read.found = findFiles(*read.file, read.mediaFolder);
    } catch (const std::exception& e) {
        // A failure after decoding, in trimming or in the search for files, must not leave a file
        // behind, since traceRead takes its presence as success.
        read.file.reset();
        read.failure = std::current_exception();
        read.failureText = QString::fromUtf8(e.what());
    }
    return read;
}

// Kept apart from readShow so that both ways of recalling write the trace from the main thread,
// after the reading is over.
bool ProjectManager::traceRead(const ReadShow& read) {
    if (read.bytes) trace(QStringLiteral("read %1 bytes").arg(*read.bytes));
    if (!read.decodeError.isEmpty()) trace(QStringLiteral("decode FAILED: ") + read.decodeError);
    if (!read.file) return false;
    trace(QStringLiteral("decoded OK: %1 inputs, %2 scenes, pictureInPictures=%3")
              .arg(read.decodedInputs)
              .arg(read.decodedScenes)
              .arg(read.decodedPIPSlots));
    return true;
}

// The reading half of load(). Busy and attachment checks come first, so a recall that cannot run
// is refused without touching the disk. The stored exception is thrown again with its own type, so
// callers can still tell a FileSystemError from a ProjectError.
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
    r->found = std::move(read.found);
    return r;
}

void ProjectManager::load(const QString& path) {
    const std::unique_ptr<Recall> r = beginLoad(path);
    // Every picture is ready before the show starts to change.
    r->pictures = StillPictureLoader::load(r->found.pictures, stillPictureBudget_, &r->picturesOverBudget);
    // Set by hand because runRecallSteps does nothing in the reading and pictures stages: it would
    // return false at once and the show would not change.
    r->stage = Recall::Stage::removing;
    // Elapsed time is always below infinity, so the loop ends only when the recall is complete or
    // a step throws, and the result needs no check.
    runRecallSteps(*r, std::numeric_limits<double>::infinity());
    adoptListedSources();
}

void ProjectManager::loadInTurns(const QString& path, std::function<void()> completed,
                                 std::function<void(const QString&)> failed) {
    // What can throw comes before recall_ is set, so a refused call leaves no recall behind.
    refuseWhileBusy();
    trace(QStringLiteral("load() start: ") + QFileInfo(path).fileName());
    attachedForLoad();
    auto r = std::make_unique<Recall>();
    r->path = path;
    // Lets showRead recognise its own recall: if number 1 is dropped and number 2 is reading, a
    // late result marked 1 does not match and is ignored.
    r->number = ++recallsStarted_;
    r->completed = std::move(completed);
    r->failed = std::move(failed);
    r->outbox = std::make_shared<Outbox>(scheduler_);
    recall_ = std::move(r);
    // Sent after recall_ is set, so a listener that asks isLoading gets the same answer as the
    // signal.
    emit loadingChanged(true);
    // A show file may be large, or lie on storage that does not answer: it is read and
    // decoded on a thread of its own that nobody waits for. Once the recall is gone,
    // what the thread finds goes nowhere.
    std::thread([path, number = recall_->number, outbox = recall_->outbox, self = QPointer<ProjectManager>(this)] {
        pthread_setname_np(pthread_self(), "kalmo.project.r");
        auto read = std::make_shared<ReadShow>(readShow(path));
        outbox->post([self, number, read] {
            if (self) self->showRead(number, std::move(*read));
        });
    }).detach();
}

// Takes over the worker's result on the main thread and moves the recall from reading to pictures.
// The old show is still untouched here, so a failed read just ends the recall.
void ProjectManager::showRead(std::uint64_t recall, ReadShow read) {
    // A recall that has ended meanwhile (dropped, or the application is closing) takes nothing.
    if (!recall_ || recall_->number != recall || recall_->stage != Recall::Stage::reading) return;
    if (!traceRead(read)) {
        failRecall(read.failureText);
        return;
    }
    Recall& r = *recall_;
    r.file = std::move(*read.file);
    r.mediaFolder = read.mediaFolder;
    r.found = std::move(read.found);
    r.stage = Recall::Stage::pictures;
    // The show stays as it is while the pictures are made ready.
    r.loader = std::make_unique<StillPictureLoader>(r.found.pictures, stillPictureBudget_);
    r.loader->start(scheduler_, [self = QPointer<ProjectManager>(this)] {
        if (self) self->continueRecall();
    });
}

// The callback is moved out first because endRecall destroys its holder, and runs last so that
// isLoading is already false and it may start another recall. Unlike dropRecall, it reports within
// this turn.
void ProjectManager::failRecall(const QString& failure) {
    const std::function<void(const QString&)> failed = std::move(recall_->failed);
    endRecall();
    if (failed) failed(failure);
}

// Runs one turn of the recall, called by the picture loader and then by its own timer. Both may
// fire when the recall is already gone, so it checks recall_ and the stage first.
void ProjectManager::continueRecall() {
    if (!recall_) return;
    Recall& r = *recall_;
    if (r.stage == Recall::Stage::reading) return;
    if (r.stage == Recall::Stage::pictures) {
        // Returns without arranging another turn; the next call has to come from the loader's
        // callback.
        if (!r.loader || !r.loader->isReady()) return;
        r.picturesOverBudget = r.loader->overBudget();
        r.pictures = r.loader->takePictures();
        r.loader.reset();
        // From this point isRecallReading is false, so a save, a new show or another recall is
        // refused and can no longer drop this one.
        r.stage = Recall::Stage::removing;
    }
    bool complete = false;
    try {
        // At most about turnBudget_ seconds plus the length of the last step. The Recall remembers
        // where it stopped, so the next turn goes on from there.
        complete = runRecallSteps(r, turnBudget_);
    } catch (const ProjectError&) {
        // A part of the show went away between two turns: the application is closing.
        endRecall();
        return;
    }
    if (!complete) {
        // The pause gives the main loop back its time between two turns, so frames and sound are
        // served while a long recall goes on.
        r.nextTurn = scheduler_.after(turnGap, [self = QPointer<ProjectManager>(this)] {
            if (self) self->continueRecall();
        });
        return;
    }
    // The order matters: `r` is gone after endRecall, so the callback is taken out before it, and
    // adoptListedSources does nothing while a recall is replacing the show, so it comes after.
    // `completed` runs last and sees the adopted sources.
    const std::function<void()> completed = std::move(r.completed);
    endRecall();
    adoptListedSources();
    if (completed) completed();
}

// The Recall is destroyed before the signal goes out, so listeners find isLoading false.
// References into the Recall held by a caller are invalid afterwards.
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
    // Copied, because the input may be gone when the second trace line is written.
    const QString name = in->base()->name();
    trace(QStringLiteral("removeInput starting: %1 (%2)").arg(name, toRaw(in->base()->kind())));
    m.removeInput(in->id());
    trace(QStringLiteral("removeInput done: ") + name);
    // Gives up this function's own hold on the input first, so that the references handed to the
    // worker can be the last ones to the picture. Inputs that are not stills have nothing to hand
    // over and end here.
    in.reset();
    if (images.empty()) return;
    if (!releaseQueue_) releaseQueue_ = std::make_unique<SerialQueue>("kalmo.project.release");
    releaseQueue_->async([images = std::move(images), frames = std::move(frames)]() mutable {
        // Cleared inside the task, so the memory is given back while the worker runs it and not
        // whenever the task object itself is destroyed.
        frames.clear();
        images.clear();
    });
}

// The step engine behind load() and continueRecall. The parts are gathered anew on each call and
// held until it returns, so none can vanish within a turn; if one went away since the last turn,
// this throws ProjectError.
bool ProjectManager::runRecallSteps(Recall& r, double budget) {
    using Clock = std::chrono::steady_clock;
    const Attached a = attachedForLoad();
    MixerState& m = *a.mixer;
    const Clock::time_point start = Clock::now();
    // Asked after a step and never during one, so a single long step can overrun. With a budget of
    // 0.01, a first step of 0.03 seconds ends the turn, and a budget of 0 gives exactly one step.
    const auto timeLeft = [&] { return std::chrono::duration<double>(Clock::now() - start).count() < budget; };
    do {
        switch (r.stage) {
        case Recall::Stage::reading:
        case Recall::Stage::pictures:
            return false;
        case Recall::Stage::removing:
            // The list of old inputs is taken once, at the first removal step. The two maps are
            // cleared at the same moment, because the restoring stage starts to fill them for the
            // new show.
            if (!r.existing) {
                r.existing = m.inputs();
                // What the old show was recalled from goes with it.
                recalled_.clear();
                awaitedSources_.clear();
                trace(QStringLiteral("removing %1 existing inputs").arg(r.existing->size()));
            }
            // With two old inputs, the first step removes one and breaks at 1 < 2; the second
            // removes the other and goes straight on to the change of stage. An empty strip skips
            // the removal and changes stage in its first step.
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
        case Recall::Stage::settings:
            // Reached again for each setting until applyNextSetting returns true; only then does
            // the file become the current project, so a recall that stops halfway does not claim
            // it.
            if (!applyNextSetting(a, r)) break;
            // Whether the show counts as keeping media copies is judged by the media folder being
            // there now.
            setCurrentProject(r.path, QFileInfo::exists(r.mediaFolder));
            trace(QStringLiteral("load() complete"));
            return true;
        }
    } while (timeLeft());
    return false;
}

// Puts back one setting a call; r.setting names the next one and is moved on by each case. The
// order carries meaning: music comes before layout because scenes name tracks through
// r.trackIDMap, which restoreMusic fills. It returns true with the MIDI tables, the last setting.
bool ProjectManager::applyNextSetting(const Attached& a, Recall& r) {
    using Setting = Recall::Setting;
    MixerState& m = *a.mixer;
    const KalmoProjectFile& file = r.file;
    // An input the operator removed between two turns is not named again.
    const auto live = [&](const std::optional<QString>& key) -> std::optional<QUuid> {
        const auto id = lookUp(r.idMap, key);
        if (id && !m.input(*id)) return std::nullopt;
        return id;
    };
    // The whole-map form of `live`, for the converters that take a key map. It is built again on
    // each use, since inputs may go between two turns.
    const auto liveMap = [&] {
        InputKeyMap out;
        for (const auto& [key, id] : r.idMap)
            if (m.input(id)) out.emplace(key, id);
        return out;
    };

    // A store that would not change is left alone: what follows it is not stirred.
    switch (r.setting) {
    case Setting::preview:
        // A default fade that is out of bounds becomes 2.0. A missing or unknown Preview key
        // leaves Preview as it is.
        m.setDefaultFadeDuration(projectlimits::duration(file.defaultFadeDuration, 2.0));
        if (const auto preview = live(file.previewKey)) m.setPreviewInputID(preview);
        r.setting = Setting::program;
        return false;
    case Setting::program:
        if (const auto program = live(file.programKey)) m.setProgramInputID(program);
        r.setting = Setting::routing;
        return false;
    case Setting::routing: {
        // Routes to inputs that are no longer there fall out, because `live` gives nothing for
        // them and byOutput drops such entries.
        const OutputInputMap routing =
            byOutput<QUuid>(std::optional(file.outputRouting), [&](const QString& key) { return live(key); });
        if (routing != m.outputRouting()) m.setOutputRoutingMap(routing);
        r.setting = Setting::aspectModes;
        return false;
    }
    case Setting::aspectModes: {
        // Starts from the mixer's present modes and lays the file's over them, so inputs the file
        // does not mention keep theirs.
        AspectModeMap modes = m.thumbnailAspectModes();
        for (const auto& [key, text] : file.aspectModes) {
            const auto id = live(key);
            const auto mode = fromRaw<ThumbnailAspectMode>(text);
            if (id && mode) modes[*id] = *mode;
        }
        if (modes != m.thumbnailAspectModes()) m.setThumbnailAspectModes(modes);
        r.setting = Setting::faderGains;
        // The iterator points into r.file, which stays in the Recall and is not changed while
        // settings are put back, so it remains valid from one turn to the next.
        if (file.faderGains) r.nextGain = file.faderGains->begin();
        return false;
    }
    case Setting::faderGains:
        // One input a step: each reaches its source at once.
        if (file.faderGains && r.nextGain != file.faderGains->end()) {
            // The iterator moves on before the gain is checked, so an entry with a bad gain or a
            // vanished input is passed over and the recall cannot stick at it.
            const auto& [key, gain] = *r.nextGain++;
            const auto id = live(key);
            const auto g = projectlimits::faderGain(gain);
            if (id && g) m.setFaderGain(*g, *id);
            return false;
        }
        r.setting = Setting::mutes;
        return false;
    case Setting::mutes:
        // One mute a step as well. Only muting is applied: the file lists muted inputs, and those
        // not listed are left as they were restored.
        if (r.nextMute < file.mutedKeys.size()) {
            if (const auto id = live(file.mutedKeys[r.nextMute++])) m.setInputMuted(true, *id);
            return false;
        }
        r.setting = Setting::canvas;
        return false;
    case Setting::canvas: {
        // Text that names no known mode takes the fallback given in the call: hd, p25 or
        // standard4K.
        m.setCanvasMode(fromRaw<CanvasMode>(file.canvasMode.value_or(QString())).value_or(CanvasMode::hd));
        m.setFrameRate(fromRaw<FrameRate>(file.frameRate.value_or(QString())).value_or(FrameRate::p25));
        m.setDual4KOutputResolution(fromRaw<Dual4KOutputResolution>(file.dual4KOutputResolution.value_or(QString()))
                                        .value_or(Dual4KOutputResolution::standard4K));
        // The per-output tables are replaced as a whole, so one missing from the file is set empty
        // instead of keeping the old show's entries. ndiUseHX, in contrast, stays as it is when
        // the file does not say.
        m.setOutputBusSelections(byOutput<OutputBusSelection>(
            file.outputBusSelections, [](const QString& t) { return fromRaw<OutputBusSelection>(t); }));
        m.setOutputNDIEnabled(outputFlags(file.outputNDIEnabled));
        m.setOutputOMTEnabled(outputFlags(file.outputOMTEnabled));
        if (file.ndiUseHX) m.setNdiUseHX(*file.ndiUseHX);
        r.setting = Setting::dsk;
        return false;
    }
    case Setting::dsk: {
        std::vector<std::optional<QString>> dskKeys = file.dskInputKeys.value_or(std::vector<std::optional<QString>>{});
        // Always two entries, so a file without DSK keys yields two empty buses and clears what
        // the old show had there.
        dskKeys.resize(2);
        const DskInputList dsk = resolveDSKKeys(dskKeys, liveMap());
        if (dsk != m.dskInputIDs()) m.setDskInputIDs(dsk);
        r.setting = Setting::screens;
        return false;
    }
    case Setting::screens:
        // Assigns only the outputs the file names; other outputs keep their display.
        if (a.screens)
            for (const auto& [name, display] : file.screenAssignments)
                if (const auto n = projectlimits::numberInRange(name, projectlimits::outputCount))
                    a.screens->assignScreen(*n, display);
        r.setting = Setting::music;
        return false;
    case Setting::music:
        r.trackIDMap = restoreMusic(a, file, r.found);
        r.setting = Setting::layout;
        return false;
    case Setting::layout: {
        trace(QStringLiteral("restoring PIP layout and scenes"));
        const InputKeyMap idMap = liveMap();
        if (file.pictureInPictures) {
            const std::vector<PictureInPictureConfig>& current = m.pictureInPictures();
            // Only as many saved slots as the mixer has are converted.
            const std::size_t n = std::min(file.pictureInPictures->size(), current.size());
            std::vector<PictureInPictureConfig> layout;
            layout.reserve(current.size());
            for (std::size_t i = 0; i < n; ++i) layout.push_back(restorePIPConfig((*file.pictureInPictures)[i], i, idMap));
            // Slots the file does not cover keep their present state: with five in the mixer and
            // three in the file, 0 to 2 come from the file and 3 and 4 stay. The layout so has the
            // mixer's own number of slots.
            layout.insert(layout.end(), current.begin() + static_cast<std::ptrdiff_t>(n), current.end());
            m.setPictureInPictures(layout);
        }
        // Set even when the file has no scenes, so that the old show's scenes do not stay behind.
        m.setScenes(restoreScenes(file.scenes.value_or(std::vector<SavedScene>{}), idMap, r.trackIDMap));
        r.setting = Setting::midi;
        return false;
    }
    case Setting::midi:
        restoreMIDI(a, file, liveMap());
        r.setting = Setting::done;
        return true;
    case Setting::done:
        return true;
    }
    return true;
}

// Returns the track map the scenes need. When the file has no playlist or the application has no
// player, the playlist is left alone and the map is empty, so restored scenes name no track.
ProjectManager::TrackKeyMap ProjectManager::restoreMusic(const Attached& a, const KalmoProjectFile& file,
                                                         const FoundFiles& found) {
    TrackKeyMap trackIDMap;
    if (!file.musicPlaylist || !a.music) return trackIDMap;
    // Any text other than "single" counts as playlist mode.
    const auto mode = file.musicPlaylist->mode == QLatin1String("single") ? ProjectMusicPlaylist::Mode::single
                                                                           : ProjectMusicPlaylist::Mode::playlist;
    std::vector<ProjectMusicPlaylist::Track> tracks;
    // The files were found on the worker that read the show.
    for (std::size_t i = 0; i < found.tracks.size() && i < file.musicPlaylist->tracks.size(); ++i) {
        const SavedMusicTrack& saved = file.musicPlaylist->tracks[i];
        const std::optional<QString>& path = found.tracks[i];
        // A track without a file is left out of both the playlist and the map. `i` still advances,
        // so the later paths stay matched to their records.
        if (!path) continue;
        ProjectMusicPlaylist::Track track;
        track.id = QUuid::createUuid();
        track.filePath = *path;
        // The operator's name for the track, not the name of its file.
        track.name = saved.name.trimmed().isEmpty() ? QFileInfo(*path).completeBaseName() : saved.name;
        trackIDMap[saved.key] = track.id;
        tracks.push_back(std::move(track));
    }
    // The first track whose file was found, which need not be the first one saved; none when no
    // file was found.
    const std::optional<QUuid> first = tracks.empty() ? std::nullopt : std::optional<QUuid>(tracks.front().id);
    a.music->restore(mode, tracks, first);
    return trackIDMap;
}

// Builds a complete set of tables and hands it over in one call, so the receiver gets no
// half-filled state. A table missing from the file is handed over empty. Nothing happens when the
// application has no MIDI part.
void ProjectManager::restoreMIDI(const Attached& a, const KalmoProjectFile& file, const InputKeyMap& idMap) {
    if (!a.midi) return;
    // For bindings that name an input. The key map passed in holds only inputs still in the mixer,
    // so a binding to one that has gone is dropped, as is one whose trigger is not valid.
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
    // For bindings that name a number, such as a PIP slot. `count` sets the range, and an entry
    // outside it is dropped without affecting the others.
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
    // The action names are not checked again here; trimForRecall has already removed those that
    // name no MIDIAction.
    for (const auto& [action, trigger] : file.midiActionBindings)
        if (const auto t = projectlimits::trigger(trigger)) tables.actionBindings[action] = *t;
    if (file.midiSceneBindings)
        for (const auto& [idText, trigger] : *file.midiSceneBindings) {
            // The saved identity is used directly, without a map, because restoreScene gave the
            // scenes the same one.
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
