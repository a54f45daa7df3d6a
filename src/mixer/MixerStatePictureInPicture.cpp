/*
 * Changes which inputs the picture-in-picture slots show, at once or as a timed transition. A
 * timed change waits in pendingPip_ until its media files have a frame or a deadline passes; the
 * commit then records the outgoing layout, start time and duration, writes the slots and leaves a
 * timer to clear that state. When slots change, files that appear are started, and files that
 * leave are paused unless Program, another slot or a waiting change still needs them.
 */
#include "mixer/MixerState.h"

#include "core/Log.h"
#include "core/UuidText.h"
#include "mixer/AudioRouter.h"
#include "mixer/MixerMedia.h"

#include <algorithm>

namespace kalmo {

namespace {

constexpr double mediaReadyDeadline = 0.5;
constexpr double readinessPeriod = 1.0 / 60.0;
// A write this soon after a transition's commit belongs to it: its pauses wait too.
constexpr double commitWindow = 0.05;

// A slot past the end counts as off, so two layouts of different length can be compared index by
// index. A disabled slot keeps its inputID but yields nothing here.
OptionalId onAirSource(const PictureInPictureList& layout, std::size_t i) {
    if (i >= layout.size() || !layout[i].isEnabled) return std::nullopt;
    return layout[i].inputID;
}

const QLoggingCategory& pipLog() { return logCategory("PIPDiag"); }

} // namespace

// ---- slot commands ------------------------------------------------------------------

void MixerState::togglePIP(qint64 number) {
    // Slot numbers start at 1. Without this check, 0 would turn into a huge index once cast to
    // std::size_t.
    if (number < 1 || number > static_cast<qint64>(pictureInPictures_.size())) return;
    PictureInPictureList layout = pictureInPictures_;
    auto& slot = layout[static_cast<std::size_t>(number - 1)];
    slot.isEnabled = !slot.isEnabled;
    setPictureInPictures(layout);
}

void MixerState::hidePIP(qint64 number, std::optional<double> duration) {
    if (number < 1 || number > static_cast<qint64>(pictureInPictures_.size())) return;
    PictureInPictureList layout = pictureInPictures_;
    layout[static_cast<std::size_t>(number - 1)].isEnabled = false;
    beginPIPTransition(layout, duration.value_or(defaultFadeDuration_));
}

void MixerState::showPIP(qint64 number, QUuid inputID, std::optional<double> duration) {
    if (number < 1 || number > static_cast<qint64>(pictureInPictures_.size())) return;
    PictureInPictureList layout = pictureInPictures_;
    auto& slot = layout[static_cast<std::size_t>(number - 1)];
    slot.inputID = inputID;
    slot.isEnabled = true;
    beginPIPTransition(layout, duration.value_or(defaultFadeDuration_));
}

void MixerState::hideAllPIPs() {
    if (std::none_of(pictureInPictures_.begin(), pictureInPictures_.end(),
                     [](const PictureInPictureConfig& s) { return s.isEnabled; }))
        return;
    PictureInPictureList layout = pictureInPictures_;
    for (auto& slot : layout) slot.isEnabled = false;
    beginPIPTransition(layout, defaultFadeDuration_);
}

// ---- animated changes ---------------------------------------------------------------

void MixerState::beginPIPTransition(const PictureInPictureList& layout, double duration) {
    // Written this way, the test also sends a NaN duration down the immediate path. An unchanged
    // layout has nothing to animate.
    if (!(duration > 0) || layout == pictureInPictures_) {
        setPictureInPictures(layout);
        return;
    }
    PendingPipTransition pending;
    pending.target = layout;
    for (std::size_t i = 0; i < layout.size(); ++i)
        if (i >= pictureInPictures_.size() || !(pictureInPictures_[i] == layout[i]))
            pending.changedSlots.insert(i);
    pending.mediaIDs = incomingMediaInputIDs(pictureInPictures_, layout);
    for (const QUuid& id : pending.mediaIDs) startPIPMedia(id);
    pending.deadline = scheduler_.now() + mediaReadyDeadline;
    pending.duration = duration;
    // Several changes can wait at once. Timers carry the token, not a reference, so a check for an
    // entry already erased finds nothing and stops.
    const std::uint64_t token = nextPipToken_++;
    pendingPip_.emplace(token, std::move(pending));
    // With no incoming files this first check commits before the call returns.
    checkPIPTransition(token);
}

std::vector<QUuid> MixerState::incomingMediaInputIDs(const PictureInPictureList& from,
                                                     const PictureInPictureList& to) const {
    std::vector<QUuid> ids;
    for (std::size_t i = 0; i < to.size(); ++i) {
        const OptionalId incoming = onAirSource(to, i);
        if (!incoming || incoming == onAirSource(from, i)) continue;
        if (mediaFileInput(*incoming)) ids.push_back(*incoming);
    }
    return ids;
}

void MixerState::startPIPMedia(const QUuid& inputID) {
    const InputRef in = input(inputID);
    const auto media = in ? mixermedia::asMedia(in->base()) : nullptr;
    if (!media) return;
    mixermedia::setPlayerVolume(*media,
                                in->base()->isMuted() ? 0.0f : mixermedia::faderGain(*media));
    mixermedia::setOutputDevice(*media, audioRouter_->selectedOutputDevice());
    // A slot's file can come through here twice, when its change begins and when the slots are
    // written. The check keeps a file that already plays, here or on Program, from being cued
    // again.
    if (!mixermedia::isPlaying(*media)) mixermedia::cue(*media);
    mixermedia::play(*media);
}

void MixerState::checkPIPTransition(std::uint64_t token) {
    const auto it = pendingPip_.find(token);
    if (it == pendingPip_.end()) return;
    PendingPipTransition& pending = it->second;
    const bool ready = std::all_of(pending.mediaIDs.begin(), pending.mediaIDs.end(),
                                   [this](const QUuid& id) {
                                       // An input that is gone or no longer has a media file
                                       // counts as ready, so it cannot hold up the change.
                                       const auto media = mediaFileInput(id);
                                       return !media || mixermedia::hasFrame(*media);
                                   });
    if (!ready && scheduler_.now() < pending.deadline) {
        QPointer<MixerState> self(this);
        pending.timer = scheduler_.after(readinessPeriod, [self, token] {
            if (self) self->checkPIPTransition(token);
        });
        return;
    }
    // The entry leaves the map before the commit, because isAboutToBeOnAir reads the map and would
    // still count these files as waiting. pending refers into the entry, so its contents are moved
    // out first.
    const PendingPipTransition done = std::move(pending);
    pendingPip_.erase(it);
    commitPIPTransition(done.target, done.changedSlots, done.duration);
}

void MixerState::commitPIPTransition(const PictureInPictureList& target,
                                     const std::set<std::size_t>& changedSlots,
                                     double duration) {
    auto slot2 = [](const PictureInPictureList& layout) -> OptionalId {
        return layout.size() >= 2 ? layout[1].inputID : std::nullopt;
    };
    qCDebug(pipLog()).noquote()
        << QStringLiteral("beginPIPTransition onReady: outgoing.pip2=%1 -> incoming.pip2=%2 "
                          "duration=%3")
               .arg(debugLabel(slot2(pictureInPictures_)), debugLabel(slot2(target)))
               .arg(duration, 0, 'f', 6);

    const PictureInPictureList outgoing = pictureInPictures_;
    // Only the slots this change was made for are taken from it; an edit made to the
    // other slots while it waited for media stays.
    PictureInPictureList next = outgoing;
    if (next.size() != target.size()) {
        next = target;
    } else {
        for (const std::size_t i : changedSlots) next[i] = target[i];
    }
    // Computed afresh: a slot that was edited to its target value during the wait no longer takes
    // part in the transition.
    SlotIndexSet changed;
    for (std::size_t i = 0; i < next.size(); ++i)
        if (i >= outgoing.size() || !(outgoing[i] == next[i]))
            changed.insert(static_cast<qint64>(i));

    setPipTransitioningIndices(changed);
    setPipTransitionOutgoingSnapshot(outgoing);
    setPipTransitionStartTime(scheduler_.now());
    setPipTransitionDuration(duration);
    // Writing the slots before the fields above would let recentPIPTransitionDuration miss this
    // commit, and files fading out would be paused at the start of the fade instead of its end.
    setPictureInPictures(next);

    QPointer<MixerState> self(this);
    scheduler_.after(duration, [self, duration] {
        if (self) self->finishPIPTransition(duration);
    });
}

void MixerState::finishPIPTransition(double duration) {
    if (!pipTransitionStartTime_) return;
    // A newer commit since this one owns the state now.
    if (scheduler_.now() - *pipTransitionStartTime_ < duration - 0.001) return;
    setPipTransitionOutgoingSnapshot(std::nullopt);
    setPipTransitionStartTime(std::nullopt);
    setPipTransitioningIndices({});
}

double MixerState::pipTransitionProgress() const {
    // 1.0 means that no transition runs. With a duration of 0.5, 0.2 after the start gives 0.4;
    // the clamp holds 1.0 until the timer clears the start time.
    if (!pipTransitionStartTime_ || !(pipTransitionDuration_ > 0)) return 1.0;
    const double p = (scheduler_.now() - *pipTransitionStartTime_) / pipTransitionDuration_;
    return std::clamp(p, 0.0, 1.0);
}

// ---- media in the slots -------------------------------------------------------------

std::optional<double> MixerState::recentPIPTransitionDuration() const {
    // With a transition of 0.5 begun at 10.0, a slot write at 10.02 puts its pauses off by 0.5,
    // while one at 10.2 pauses at once.
    if (pipTransitionStartTime_ && pipTransitionDuration_ > 0 &&
        scheduler_.now() - *pipTransitionStartTime_ < commitWindow)
        return pipTransitionDuration_;
    return std::nullopt;
}

void MixerState::pictureInPicturesDidChange(const PictureInPictureList& old) {
    const std::optional<double> deferral = recentPIPTransitionDuration();
    const PictureInPictureList current = pictureInPictures_;
    for (std::size_t i = 0; i < current.size(); ++i) {
        const OptionalId leaving = onAirSource(old, i);
        const OptionalId appearing = onAirSource(current, i);
        if (leaving == appearing) continue;
        if (leaving && !isOnAirElsewhere(*leaving, current, i)) {
            if (deferral) {
                QPointer<MixerState> self(this);
                const QUuid id = *leaving;
                // The test is repeated when the delay ends, since the input may have come back on
                // air during the fade.
                scheduler_.after(*deferral, [self, id] {
                    if (self) self->pauseMediaIfOffAir(id);
                });
            } else if (auto media = mediaFileInput(*leaving)) {
                mixermedia::pause(*media);
            }
        }
        if (appearing) startPIPMedia(*appearing);
    }
}

bool MixerState::isOnAirElsewhere(const QUuid& id, const PictureInPictureList& layout,
                                  std::size_t excludedSlot) const {
    if (programInputID_ == id || isAboutToBeOnAir(id)) return true;
    for (std::size_t i = 0; i < layout.size(); ++i)
        if (i != excludedSlot && layout[i].isEnabled && layout[i].inputID == id) return true;
    return false;
}

// Asked before a file is paused after a take or a T-bar move, so that a file still shown in a slot
// or waiting for its change plays on.
bool MixerState::isOnAir(const QUuid& id) const {
    if (programInputID_ == id || isAboutToBeOnAir(id)) return true;
    for (const auto& slot : pictureInPictures_)
        if (slot.isEnabled && slot.inputID == id) return true;
    return false;
}

// Started files that wait for a commit may be neither on Program nor in a slot yet; without this
// test a pause meant for an earlier use would stop them.
bool MixerState::isAboutToBeOnAir(const QUuid& id) const {
    // Files started for a take or a PIP change that waits for their first picture.
    if (preroll_ && preroll_->inputID == id) return true;
    for (const auto& [token, pending] : pendingPip_)
        if (std::find(pending.mediaIDs.begin(), pending.mediaIDs.end(), id) !=
            pending.mediaIDs.end())
            return true;
    return false;
}

void MixerState::pauseMediaIfOffAir(const QUuid& id) {
    if (programInputID_ == id || isAboutToBeOnAir(id)) return;
    for (const auto& slot : pictureInPictures_)
        if (slot.isEnabled && slot.inputID == id) return;
    if (auto media = mediaFileInput(id)) mixermedia::pause(*media);
}

QString MixerState::debugLabel(const OptionalId& inputID) const {
    if (!inputID) return QStringLiteral("nil");
    if (const InputRef in = input(*inputID)) return in->base()->name();
    return QStringLiteral("?") + uuidText(*inputID).left(4);
}

// ---- PIP Mix ------------------------------------------------------------------------

void MixerState::armPIPMix(qint64 inputNumber) {
    if (inputNumber < 1 || inputNumber > static_cast<qint64>(inputs_.size())) return;
    setPipMixArmedIndex(inputNumber);
    setPIPMixSource(inputs_[static_cast<std::size_t>(inputNumber - 1)]->id(), false);
}

void MixerState::setPIPMixSource(QUuid inputID, bool animated) {
    if (pictureInPictures_.size() < 2) return;
    PictureInPictureList layout = pictureInPictures_;
    layout[0].inputID = inputID;
    layout[1].inputID = inputID;
    if (animated)
        beginPIPTransition(layout, defaultFadeDuration_);
    else
        setPictureInPictures(layout);
}

void MixerState::pipMixTake(bool animated) {
    if (!pipMixArmedIndex_) return;
    const qint64 n = *pipMixArmedIndex_;
    // The armed value is a position, not an id, so it is checked again here: the input list may
    // have shrunk since arming, and after a reorder the take uses whatever input now stands there.
    if (n < 1 || n > static_cast<qint64>(inputs_.size())) return;
    setPIPMixSource(inputs_[static_cast<std::size_t>(n - 1)]->id(), animated);
}

} // namespace kalmo
