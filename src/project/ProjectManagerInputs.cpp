/*
 * Turns the saved input records of a show into live inputs of the mixer, one record a step. A
 * device or network source is matched against what its manager lists now, a media file or still
 * against the paths and pictures found beforehand in the Recall, and a source that cannot be had
 * gets a placeholder. Each restored input enters the recall's key map, through which later
 * settings find it by its saved key. Placeholders and media files also enter recalled_, and
 * network placeholders with a saved name or address enter awaitedSources_. From there
 * adoptListedSources puts the real source in the placeholder's place once it is listed. All of
 * this needs mixer_ to be attached.
 */
#include "core/Log.h"
#include "mixer/MixerState.h"
#include "project/ProjectAttached.h"
#include "project/ProjectLimits.h"
#include "project/ProjectMIDIBindings.h"
#include "project/ProjectManager.h"
#include "project/ProjectRecall.h"
#include "project/StillPictureLoader.h"
#include "sources/AudioInputManager.h"
#include "sources/CaptureInputManager.h"
#include "sources/MediaFileInput.h"
#include "sources/MissingSourceInput.h"
#include "sources/NDIInputManager.h"
#include "sources/OMTInputManager.h"
#include "sources/StillImageInput.h"

#include <QUrl>

namespace kalmo {

namespace {

void trace(const QString& line) { consoleLine(QStringLiteral("📂 ") + line); }

QString orNil(const std::optional<QString>& text) { return text ? *text : QStringLiteral("nil"); }

// The first listed source whose locator equals the saved one.
template <typename List, typename Locator>
auto firstMatching(const List& list, const std::optional<QString>& saved, Locator locator) ->
    typename List::value_type {
    // A record without an identifier matches nothing, so its caller falls back to a placeholder
    // instead of taking some source that is listed.
    if (!saved) return nullptr;
    for (const auto& source : list)
        if (source && locator(*source) == *saved) return source;
    return nullptr;
}

} // namespace

// Copies the saved identifiers and paths into the placeholder, so it still knows which source it
// stands for. It uses mixer_ unchecked, so the caller makes sure the mixer is attached. It does
// not touch recalled_ or awaitedSources_; restoreNextInput records the returned identity there.
QUuid ProjectManager::makeMissingInput(const SavedInput& saved, const QString& reason) {
    SavedSourceIdentifiers ids;
    ids.deviceUniqueID = saved.deviceUniqueID;
    ids.ndiSourceName = saved.ndiSourceName;
    ids.omtAddress = saved.omtAddress;
    ids.mediaRelativePath = saved.mediaRelativePath;
    ids.mediaAbsolutePath = saved.mediaAbsolutePath;
    auto placeholder = std::make_shared<MissingSourceInput>(saved.name, saved.kind, std::move(ids), reason);
    mixer_->addInput(std::make_shared<AnyInputSource>(placeholder));
    return placeholder->id();
}

// Runs the steps of a recall in one go on a Recall of its own, so inputs come back by the same
// rules as in load(). The files are looked up and the pictures loaded here, on the calling thread,
// before the first step, because restoreNextInput reads both from the Recall. The loop ends
// because each step moves nextInput on, and a call with no record left returns true.
ProjectManager::InputKeyMap ProjectManager::restoreInputs(const std::vector<SavedInput>& saved,
                                                          const QString& mediaFolder) {
    Recall r;
    r.file.inputs = saved;
    r.mediaFolder = mediaFolder;
    r.found = findFiles(r.file, mediaFolder);
    r.pictures = StillPictureLoader::load(r.found.pictures, stillPictureBudget_, &r.picturesOverBudget);
    r.stage = Recall::Stage::restoring;
    while (!restoreNextInput(r)) {
    }
    return r.idMap;
}

// Handles one record and returns true together with the last one, so no extra empty step follows:
// with three records the third call uses index 2, leaves nextInput at 3 and returns true. An empty
// list returns true at once. nextInput moves on before the work, so a record that cannot be
// restored is not tried again.
bool ProjectManager::restoreNextInput(Recall& r) {
    const std::vector<SavedInput>& saved = r.file.inputs;
    if (r.nextInput >= saved.size()) return true;
    const std::size_t index = r.nextInput++;
    const SavedInput& s = saved[index];
    InputKeyMap& map = r.idMap;
    MixerState& m = *mixer_;
    // Puts the source into the mixer and files its identity under the saved key. If two records
    // share a key, the later one takes the map entry, and references by that key lead to it.
    const auto add = [&](const std::shared_ptr<InputSource>& source) {
        m.addInput(std::make_shared<AnyInputSource>(source));
        map[s.key] = source->id();
    };
    // A placeholder keeps the whole record it stands for, so a save writes it back as it was.
    const auto addMissing = [&](const QString& reason = {}) {
        const QUuid id = makeMissingInput(s, reason);
        map[s.key] = id;
        recalled_[id] = Recalled{s, r.mediaFolder};
        return id;
    };
    // found.inputs runs parallel to the records but stops at maxInputs, hence the bounds check. It
    // is empty for a file that was not found and for kinds that have no file.
    const std::optional<QString> file = index < r.found.inputs.size() ? r.found.inputs[index] : std::nullopt;

    trace(QStringLiteral("restoring input '%1' kind=%2").arg(s.name, s.kind));
    // nextInput has already moved on, so here it is this record's number counted from one. With a
    // limit of N, the record at index N - 1 gives N and is restored; the one at index N gives N +
    // 1 and stops. Setting nextInput to the end makes a further call return true as well.
    if (r.nextInput > std::size_t(projectlimits::maxInputs)) {
        trace(QStringLiteral("too many inputs in the file — the rest are left out"));
        r.nextInput = saved.size();
        return true;
    }
    // From here the kind text picks the branch. The kinds handled below must agree with
    // restorableKind, which decides whose references survive the trimming of the file. A manager
    // that is gone counts as a source not found.
    if (s.kind == QLatin1String("captureDevice")) {
        const auto device =
            captureManager_ ? firstMatching(captureManager_->devices(), s.deviceUniqueID,
                                            [](const CaptureDeviceInput& d) { return d.device().uniqueID; })
                            : nullptr;
        if (device) {
            add(device);
            trace(QStringLiteral("capture device matched and added"));
        } else {
            trace(QStringLiteral("capture device NOT matched (uid=%1) — adding as missing").arg(orNil(s.deviceUniqueID)));
            addMissing();
        }
    } else if (s.kind == QLatin1String("ndi")) {
        const auto source = ndiManager_ ? firstMatching(ndiManager_->sources(), s.ndiSourceName,
                                                        [](const NDIStreamInput& in) { return in.ndiSourceName(); })
                                        : nullptr;
        if (source) {
            add(source);
            trace(QStringLiteral("NDI source matched and added"));
        } else {
            trace(QStringLiteral("NDI source NOT matched (name=%1) — adding as missing").arg(orNil(s.ndiSourceName)));
            // It comes in once its source is listed (the show's own output, say).
            if (s.ndiSourceName) awaitedSources_[addMissing()] = s;
            else addMissing();
        }
    } else if (s.kind == QLatin1String("omt")) {
        const auto source = omtManager_ ? firstMatching(omtManager_->sources(), s.omtAddress,
                                                        [](const OMTStreamInput& in) { return in.omtAddress(); })
                                        : nullptr;
        if (source) {
            add(source);
            trace(QStringLiteral("OMT source matched and added"));
        } else {
            trace(QStringLiteral("OMT source NOT matched (address=%1) — adding as missing").arg(orNil(s.omtAddress)));
            // A placeholder waits only if an address was saved, since without one firstMatching
            // could never find its source. The identity returned by addMissing is the key under
            // which adoptListedSources later finds the placeholder.
            if (s.omtAddress) awaitedSources_[addMissing()] = s;
            else addMissing();
        }
    } else if (s.kind == QLatin1String("audioDevice")) {
        const auto device =
            audioInputManager_ ? firstMatching(audioInputManager_->devices(), s.deviceUniqueID,
                                               [](const AudioDeviceInput& d) { return d.device().uid; })
                               : nullptr;
        if (device) {
            add(device);
            trace(QStringLiteral("audio device matched and added"));
        } else {
            trace(QStringLiteral("audio device NOT matched (uid=%1) — adding as missing").arg(orNil(s.deviceUniqueID)));
            addMissing();
        }
    } else if (s.kind == QLatin1String("mediaFile")) {
        // The file was looked for on the worker that read the show.
        const auto input = file && openMediaFile_ ? openMediaFile_(*file) : nullptr;
        // Null covers three cases alike: the file was not found, no opener was given, or the
        // opener could not make an input.
        if (!input) {
            trace(QStringLiteral("media file NOT resolved — adding as missing"));
            addMissing();
        } else {
            trace(QStringLiteral("loading media file at ") + *file);
            // Marks and name are set before add, so the mixer receives the input already set up. A
            // saved mark for which projectlimits::mark yields no value is left unset.
            if (const auto markIn = projectlimits::mark(s.markIn)) input->setMarkIn(markIn);
            if (const auto markOut = projectlimits::mark(s.markOut)) input->setMarkOut(markOut);
            // The operator's name for the input, not only the name of its file.
            if (!s.name.trimmed().isEmpty()) input->setName(s.name);
            add(input);
            // Should the file turn out not to play, its placeholder keeps this record.
            recalled_[input->id()] = Recalled{s, r.mediaFolder};
            trace(QStringLiteral("media file added"));
        }
    } else if (s.kind == QLatin1String("stillImage")) {
        // The picture was read and made ready on a worker thread before this step.
        const auto picture = file ? r.pictures.find(*file) : r.pictures.end();
        // Pictures are keyed by path, so two records naming the same file find the same entry and
        // share its frame.
        FramePtr frame = picture != r.pictures.end() ? picture->second : nullptr;
        // Checked before the missing frame, so that the placeholder can say the memory budget was
        // the reason; otherwise the still would look like one whose file was not found.
        if (file && r.picturesOverBudget.count(*file)) {
            trace(QStringLiteral("still image beyond the pictures' memory budget — adding as missing"));
            addMissing(stillOverBudgetReason());
        } else if (!frame) {
            trace(QStringLiteral("still image NOT resolved — adding as missing"));
            addMissing();
        } else {
            add(std::make_shared<StillImageInput>(s.name, std::move(frame), QUrl::fromLocalFile(*file)));
            trace(QStringLiteral("still image added"));
        }
    }
    // Any other kind ("missing" among them) is not restored.
    return r.nextInput >= saved.size();
}

// Goes through the waiting placeholders and swaps in each source that its manager lists by now.
// load() and continueRecall call it once the show is in, to catch sources that appeared during the
// recall. While a recall in turns is still reading it may run, because the show in the mixer is
// then still the old one.
void ProjectManager::adoptListedSources() {
    // Not while a recall replaces the show: its placeholders are not all in yet.
    if (awaitedSources_.empty() || !mixer_ || (recall_ && !isRecallReading())) return;
    MixerState& m = *mixer_;
    for (auto it = awaitedSources_.begin(); it != awaitedSources_.end();) {
        const QUuid placeholder = it->first;
        const SavedInput& s = it->second;
        const InputRef in = m.input(placeholder);
        // Removed or replaced by the operator meanwhile: nothing waits any more.
        if (!in || !in->as<MissingSourceInput>()) {
            it = awaitedSources_.erase(it);
            continue;
        }
        // Stays null when the manager is gone or the source is not listed; the entry then keeps
        // waiting. If two placeholders wait for one source, the first takes it, and the second
        // finds it already in the mixer and waits on.
        std::shared_ptr<InputSource> source;
        if (s.kind == QLatin1String("ndi") && ndiManager_)
            source = firstMatching(ndiManager_->sources(), s.ndiSourceName,
                                   [](const NDIStreamInput& n) { return n.ndiSourceName(); });
        else if (s.kind == QLatin1String("omt") && omtManager_)
            source = firstMatching(omtManager_->sources(), s.omtAddress,
                                   [](const OMTStreamInput& o) { return o.omtAddress(); });
        // Not listed yet, or already in the show under another place.
        if (!source || m.input(source->id())) {
            ++it;
            continue;
        }
        trace(QStringLiteral("%1 source now listed, in place of its placeholder: %2")
                  .arg(s.kind == QLatin1String("ndi") ? QStringLiteral("NDI") : QStringLiteral("OMT"),
                       s.kind == QLatin1String("ndi") ? orNil(s.ndiSourceName) : orNil(s.omtAddress)));
        const auto id = m.replaceInput(placeholder, source);
        // MIDI bindings name inputs by identity, so those on the placeholder have to move to the
        // identity that replaceInput returns, or they would go on naming an input that is no
        // longer there.
        if (id) {
            if (midi_)
                if (const auto midi = midi_->lock()) midi->remapInputBindings(placeholder, *id);
        }
        // The real source now stands in the strip, so a later save must not write the
        // placeholder's old record; the entry leaves the waiting list for the same reason.
        recalled_.erase(placeholder);
        it = awaitedSources_.erase(it);
    }
}

} // namespace kalmo
