/*
 * Adds, replaces and removes inputs, and keeps the state that refers to them by id in step:
 * Preview, Program, routing, crops, gains, keys, picture-in-picture slots, scenes, multiviewer
 * tiles and pending changes. State is changed by copying a member, editing the copy and passing it
 * to its setter, so loops reread the member or walk a copy. Replacing carries references over to
 * the new id, while removing clears or drops them. A media file that fails to open is swapped for
 * a placeholder under the same id, which leaves those references alone.
 */
#include "mixer/MixerState.h"

#include "mixer/AudioRouter.h"
#include "mixer/MixerMedia.h"
#include "sources/MediaFileInput.h"
#include "sources/MissingSourceInput.h"

#include <QFileInfo>
#include <algorithm>

namespace kalmo {

namespace {

std::optional<std::size_t> positionOf(const InputList& inputs, const QUuid& id) {
    for (std::size_t i = 0; i < inputs.size(); ++i)
        if (inputs[i]->id() == id) return i;
    return std::nullopt;
}

// Rewrites every occurrence of `from` to `to` (absent clears); true when any changed.
bool rewriteIds(std::vector<OptionalId>& ids, const QUuid& from, const OptionalId& to) {
    bool changed = false;
    for (auto& id : ids)
        if (id == from) {
            // Clearing leaves an empty element in place, so the list keeps its length and the
            // later positions do not shift.
            id = to;
            changed = true;
        }
    return changed;
}

bool rewriteSlots(PictureInPictureList& layout, const QUuid& from, const OptionalId& to) {
    bool changed = false;
    for (auto& slot : layout)
        if (slot.inputID == from) {
            slot.inputID = to;
            changed = true;
        }
    return changed;
}

// Moves a per-input table entry to the new id: one write to take it out, one to put
// it back under the new id.
template <typename Map, typename Setter>
void moveEntry(const Map& table, const QUuid& from, const QUuid& to, Setter set) {
    // The table passed in is the mixer's own member, which the first set call may replace. The
    // value is therefore copied out beforehand, and neither the iterator nor the table is used
    // after that call.
    const auto it = table.find(from);
    if (it == table.end()) return;
    const auto value = it->second;
    Map without = table;
    without.erase(from);
    set(without);
    Map with = without;
    with[to] = value;
    set(with);
}

} // namespace

void MixerState::addInput(const InputRef& in) {
    // A null reference or an id already in the list is ignored, so ids stay unique among inputs
    // added here.
    if (!in || positionOf(inputs_, in->id())) return;
    InputList list = inputs_;
    list.push_back(in);
    setInputs(list);
    auto* live = dynamic_cast<LiveAudioSource*>(in->base().get());
    if (live && !live->followsProgramSwitching())
        live->setOutputDevice(audioRouter_->selectedOutputDevice());
    // This comes after setInputs because a file that has already failed is replaced at once, and
    // that replacement looks the input up in inputs_.
    watchMediaFailure(in);
}

void MixerState::watchMediaFailure(const InputRef& in) {
    const auto media = mixermedia::asMedia(in->base());
    if (!media) return;
    const QUuid id = in->id();
    // Gone with the mixer; a file that fails after its input left the show finds no
    // input under its id.
    connect(media.get(), &MediaFileInput::openFailed, this, [this, id] { replaceFailedMedia(id); });
    // Covers a file that failed before the connection was made, whose signal would otherwise be
    // missed.
    if (!media->failureReason().isEmpty()) replaceFailedMedia(id);
}

void MixerState::replaceFailedMedia(const QUuid& id) {
    const auto position = positionOf(inputs_, id);
    if (!position) return;
    const InputRef old = inputs_[*position];
    const auto media = mixermedia::asMedia(old->base());
    // Checked again here because the id may by now belong to something other than a failed media
    // file.
    if (!media || media->failureReason().isEmpty()) return;
    if (preroll_ && preroll_->inputID == id) cancelPreroll();
    stopInput(*old);
    SavedSourceIdentifiers ids;
    ids.mediaAbsolutePath = QFileInfo(media->filePath()).absoluteFilePath();
    // The placeholder is given the failed input's id and takes over its name, path, failure reason
    // and mute state. It goes into the same list position, so no routing, scene or gain has to be
    // rewritten.
    auto missing = std::make_shared<MissingSourceInput>(media->name(), toRaw(InputKind::mediaFile), std::move(ids),
                                                        media->failureReason(), id);
    missing->setMuted(media->isMuted());
    InputList list = inputs_;
    list[*position] = std::make_shared<AnyInputSource>(missing);
    setInputs(list);
}

void MixerState::stopInput(const AnyInputSource& in) {
    // A live source stops as it leaves the list (setInputs), not here: what leaves and
    // joins again is counted there.
    if (auto media = mixermedia::asMedia(in.base())) mixermedia::pause(*media);
    audioRouter_->removeGainNode(in.id());
}

// Puts the source in the old input's list position and returns its new id, or nothing when the old
// id is unknown or the source is null. The new input joins the list before anything is pointed at
// its id.
OptionalId MixerState::replaceInput(QUuid oldID, const std::shared_ptr<InputSource>& source) {
    const auto position = positionOf(inputs_, oldID);
    if (!position || !source) return std::nullopt;
    if (preroll_ && preroll_->inputID == oldID) cancelPreroll();
    const InputRef old = inputs_[*position];
    // Fetched while the old input is still in the list, for comparison with the scrub audio
    // pointers near the end.
    const auto oldScrub = liveAudioSource(oldID);
    stopInput(*old);
    source->setMuted(old->base()->isMuted());

    auto wrapper = std::make_shared<AnyInputSource>(source);
    const QUuid newID = wrapper->id();
    InputList list = inputs_;
    list[*position] = wrapper;
    setInputs(list);

    auto* live = dynamic_cast<LiveAudioSource*>(source.get());
    if (live && !live->followsProgramSwitching())
        live->setOutputDevice(audioRouter_->selectedOutputDevice());

    if (previewInputID_ == oldID) setPreviewInputID(newID);
    if (programInputID_ == oldID) setProgramInputID(newID);

    // The loop walks a copy because each write replaces outputRouting_. Each pass starts from the
    // current map, so two outputs showing the old input are moved in two writes that build on each
    // other.
    const OutputInputMap routesBefore = outputRouting_;
    for (const auto& [output, id] : routesBefore) {
        if (id != oldID) continue;
        OutputInputMap routing = outputRouting_;
        routing[output] = newID;
        setOutputRoutingMap(routing);
    }

    moveEntry(thumbnailAspectModes_, oldID, newID,
              [this](const AspectModeMap& m) { setThumbnailAspectModes(m); });
    moveEntry(inputCrops_, oldID, newID, [this](const CropMap& m) { setInputCrops(m); });
    moveEntry(faderGains_, oldID, newID, [this](const GainMap& m) { setFaderGains(m); });
    rewriteSmoothing(oldID, newID);

    // The gain was moved to the new id just above, but the source itself has not been told. No
    // entry means unity.
    const auto gain = faderGains_.find(newID);
    const float g = gain == faderGains_.end() ? 1.0f : gain->second;
    if (live)
        live->setFaderGain(g);
    else if (auto media = mixermedia::asMedia(source))
        mixermedia::setFaderGain(*media, g);

    DskInputList dsk = dskInputIDs_;
    rewriteIds(dsk, oldID, newID);
    setDskInputIDs(dsk);

    for (std::size_t i = 0; i < pictureInPictures_.size(); ++i) {
        if (pictureInPictures_[i].inputID != oldID) continue;
        PictureInPictureList layout = pictureInPictures_;
        layout[i].inputID = newID;
        setPictureInPictures(layout);
    }

    // A scene can name the input in three places: its main input, its picture-in-picture layout
    // and its key inputs. Each is written separately, and each copy is taken from the current
    // scenes_ so that it includes the writes before it.
    for (std::size_t i = 0; i < scenes_.size(); ++i) {
        if (scenes_[i].inputID == oldID) {
            SceneList list = scenes_;
            list[i].inputID = newID;
            setScenes(list);
        }
        if (scenes_[i].pictureInPictures && !scenes_[i].pictureInPictures->empty()) {
            PictureInPictureList layout = *scenes_[i].pictureInPictures;
            if (rewriteSlots(layout, oldID, newID)) {
                SceneList list = scenes_;
                list[i].pictureInPictures = layout;
                setScenes(list);
            }
        }
        if (scenes_[i].dskInputIDs) {
            DskInputList ids = *scenes_[i].dskInputIDs;
            if (rewriteIds(ids, oldID, newID)) {
                SceneList list = scenes_;
                list[i].dskInputIDs = ids;
                setScenes(list);
            }
        }
    }

    // Iterates over a temporary copy, since the setter in the body changes the member.
    for (const auto& [output, config] : MultiviewerMap(multiviewerConfigs_)) {
        MultiviewerConfig updated = config;
        if (!rewriteIds(updated.tileInputIDs, oldID, newID)) continue;
        MultiviewerMap configs = multiviewerConfigs_;
        configs[output] = updated;
        setMultiviewerConfigs(configs);
    }

    // The running transition and waiting PIP changes follow the new input too.
    if (transitionOutgoingInputID_ == oldID) setTransitionOutgoingInputID(newID);
    const auto newScrub = liveAudioSource(newID);
    // The null check matters: without it, an old input with no live audio would match an empty
    // scrub pointer.
    if (oldScrub && manualScrubOutgoingAudio_.get() == oldScrub.get())
        manualScrubOutgoingAudio_ = newScrub;
    if (oldScrub && manualScrubIncomingAudio_.get() == oldScrub.get())
        manualScrubIncomingAudio_ = newScrub;
    rewriteReferencesInPending(oldID, newID);
    // Left until last because it may swap a file that has already failed for its placeholder at
    // once. The placeholder keeps newID, so the references moved above and the returned id still
    // hold.
    watchMediaFailure(wrapper);
    return newID;
}

// Takes the input out of the list and then clears what named it. An unknown id changes nothing. A
// transition involving the input is ended first, while both of its inputs are still in the list.
void MixerState::removeInput(QUuid id) {
    const auto position = positionOf(inputs_, id);
    if (!position) return;
    // A move or a fade that loses one of its two inputs (a removal, a recall, a new show)
    // ends on the other, so that Program's picture and sound are one input again.
    if (manualTransitionProgress_ && (programInputID_ == id || transitionOutgoingInputID_ == id))
        endManualTransitionWithout(id);
    else if (isInputOfRunningFade(id))
        endFadeWithout(id);
    if (preroll_ && preroll_->inputID == id) cancelPreroll();
    const InputRef old = inputs_[*position];
    const auto oldScrub = liveAudioSource(id);
    stopInput(*old);

    InputList list = inputs_;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(*position));
    setInputs(list);

    if (previewInputID_ == id) setPreviewInputID(std::nullopt);
    if (programInputID_ == id) setProgramInputID(std::nullopt);

    // Only what named the input changes, so what follows an unchanged store (every
    // tile of the strip, say) is not stirred by each removal.
    OutputInputMap routing = outputRouting_;
    // Routing entries are erased outright, unlike key, slot and tile references, which stay as
    // empty places.
    if (std::erase_if(routing, [&](const auto& e) { return e.second == id; }) > 0) setOutputRoutingMap(routing);

    DskInputList dsk = dskInputIDs_;
    if (rewriteIds(dsk, id, std::nullopt)) setDskInputIDs(dsk);

    AspectModeMap modes = thumbnailAspectModes_;
    if (modes.erase(id) > 0) setThumbnailAspectModes(modes);
    CropMap crops = inputCrops_;
    if (crops.erase(id) > 0) setInputCrops(crops);
    GainMap gains = faderGains_;
    if (gains.erase(id) > 0) setFaderGains(gains);
    rewriteSmoothing(id, std::nullopt);

    // The slot itself stays in the layout with no input, so the other slots keep their index.
    for (std::size_t i = 0; i < pictureInPictures_.size(); ++i) {
        if (pictureInPictures_[i].inputID != id) continue;
        PictureInPictureList layout = pictureInPictures_;
        layout[i].inputID.reset();
        setPictureInPictures(layout);
    }

    for (std::size_t i = 0; i < scenes_.size(); ++i) {
        if (scenes_[i].inputID == id) {
            SceneList scenes = scenes_;
            scenes[i].inputID.reset();
            setScenes(scenes);
        }
        if (scenes_[i].pictureInPictures) {
            PictureInPictureList layout = *scenes_[i].pictureInPictures;
            if (rewriteSlots(layout, id, std::nullopt)) {
                SceneList scenes = scenes_;
                scenes[i].pictureInPictures = layout;
                setScenes(scenes);
            }
        }
        if (scenes_[i].dskInputIDs) {
            DskInputList ids = *scenes_[i].dskInputIDs;
            if (rewriteIds(ids, id, std::nullopt)) {
                SceneList scenes = scenes_;
                scenes[i].dskInputIDs = ids;
                setScenes(scenes);
            }
        }
    }

    for (const auto& [output, config] : MultiviewerMap(multiviewerConfigs_)) {
        MultiviewerConfig updated = config;
        if (!rewriteIds(updated.tileInputIDs, id, std::nullopt)) continue;
        MultiviewerMap configs = multiviewerConfigs_;
        configs[output] = updated;
        setMultiviewerConfigs(configs);
    }

    // The armed PIP Mix position keeps naming the same input, or nothing.
    if (pipMixArmedIndex_) {
        // The armed index counts inputs from 1, while position counts from 0. Removing position 1
        // (number 2) clears an armed 2, turns an armed 4 into 3 and leaves an armed 1 alone.
        const qint64 removedNumber = static_cast<qint64>(*position) + 1;
        if (*pipMixArmedIndex_ == removedNumber)
            setPipMixArmedIndex(std::nullopt);
        else if (*pipMixArmedIndex_ > removedNumber)
            setPipMixArmedIndex(*pipMixArmedIndex_ - 1);
    }
    if (transitionOutgoingInputID_ == id) setTransitionOutgoingInputID(std::nullopt);
    if (oldScrub && manualScrubOutgoingAudio_.get() == oldScrub.get())
        manualScrubOutgoingAudio_.reset();
    if (oldScrub && manualScrubIncomingAudio_.get() == oldScrub.get())
        manualScrubIncomingAudio_.reset();
    rewriteReferencesInPending(id, std::nullopt);
}

// Updates picture-in-picture changes that are still waiting, so that they do not bring the old id
// back when applied. On removal the target slots are emptied, but the media ids are dropped from
// their list, which therefore gets shorter. On replacement the new id takes the old one's place in
// the order.
void MixerState::rewriteReferencesInPending(const QUuid& from, const OptionalId& to) {
    for (auto& [token, pending] : pendingPip_) {
        rewriteSlots(pending.target, from, to);
        std::vector<QUuid> media;
        for (const QUuid& id : pending.mediaIDs) {
            if (id != from)
                media.push_back(id);
            else if (to)
                media.push_back(*to);
        }
        pending.mediaIDs = media;
    }
}

void MixerState::rewriteSmoothing(const QUuid& from, const OptionalId& to) {
    // Without this, moving an id to itself would erase its own entry below. An absent target never
    // equals an id, so removals carry on.
    if (to == from) return;
    std::lock_guard lock(gainMutex_);
    for (auto& tables : smoothing_) {
        // The applied gain moves with the input, so a replacement made halfway through a fade
        // carries on from there. If the old id had none, a leftover entry under the new id is
        // cleared and smoothing starts at the target.
        if (to) {
            const auto applied = tables.applied.find(from);
            if (applied != tables.applied.end())
                tables.applied[*to] = applied->second;
            else
                tables.applied.erase(*to);
        }
        tables.applied.erase(from);
        // The time is not carried over. With no time under the new id, the next smoothedFaderGain
        // call sees zero elapsed and returns the moved gain unchanged, for example 0.4 stays 0.4.
        tables.lastUpdate.erase(from);
    }
}

void MixerState::setInputCrop(InputCrop crop, QUuid inputID) {
    CropMap crops = inputCrops_;
    // A crop of zero on all four sides is stored as no entry, so the map holds only inputs that
    // are really cropped.
    if (crop.left == 0.0 && crop.right == 0.0 && crop.top == 0.0 && crop.bottom == 0.0)
        crops.erase(inputID);
    else
        crops[inputID] = crop;
    setInputCrops(crops);
}

} // namespace kalmo
