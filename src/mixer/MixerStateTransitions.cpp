#include "mixer/MixerState.h"

#include "mixer/AudioRouter.h"
#include "mixer/MixerMedia.h"
#include "mixer/TransitionCompositor.h"

#include <algorithm>
#include <cmath>

namespace kalmo {

namespace {
// A stopped media file gets this long to show its first frame before it is taken anyway.
constexpr double prerollDeadline = 0.5;
constexpr double readinessPeriod = 1.0 / 60.0;
// The T-bar's bottom is a band, so that a fader resting or jittering there moves nothing:
// a move begins only above its top (8 of a MIDI fader's 127 steps) and is aborted only at
// its floor, where the position snaps to 0; once a move has ended, the T-bar is ready
// for the next anywhere in the band.
constexpr double tbarMoveBeginsAbove = 0.06;
constexpr double tbarSnapsToBottom = 0.03;
constexpr double tbarSnapsToTop = 0.97;
// Program's sound goes to the incoming input at half way and back only below this, so a
// fader resting near the middle switches it at most once.
constexpr double soundHandOver = 0.5;
constexpr double soundHandBack = 0.45;
} // namespace

void MixerState::cut() {
    if (pipMixEnabled_) {
        pipMixTake(false);
        return;
    }
    if (!previewInputID_) return;
    performTransition(*previewInputID_, std::nullopt, false);
}

void MixerState::fade() {
    if (pipMixEnabled_) {
        pipMixTake(true);
        return;
    }
    if (!previewInputID_) return;
    fade(*previewInputID_, defaultFadeDuration_);
}

void MixerState::takeInput(qint64 number) {
    if (number < 1 || number > static_cast<qint64>(inputs_.size())) return;
    if (pipMixEnabled_ && number <= 8) {
        armPIPMix(number);
        return;
    }
    takeInput(inputs_[static_cast<std::size_t>(number - 1)]->id());
}

void MixerState::takeInput(QUuid id) {
    if (!input(id)) return;
    // A take of what Program has changes nothing, the PIP slots included.
    const bool changesProgram = !isOnProgramAlready(id);
    performTransition(id, std::nullopt, false);
    if (changesProgram) hideAllPIPs();
}

void MixerState::selectPreview(qint64 number) {
    if (number < 1 || number > static_cast<qint64>(inputs_.size())) return;
    setPreviewInputID(inputs_[static_cast<std::size_t>(number - 1)]->id());
}

void MixerState::fade(QUuid to, std::optional<double> duration) {
    takeTo(to, duration, TakeOrigin::operatorTake);
}

void MixerState::performTransition(QUuid to, std::optional<double> duration,
                                   bool mediaPrepared) {
    performTake(to, duration, mediaPrepared, true);
}

bool MixerState::isOnProgramAlready(const QUuid& id) const {
    // At rest, or while a fade brings it in: Program has it, and a take would only
    // disturb it. In the middle of a T-bar move a take of either input ends the move.
    return !manualTransitionProgress_ && programInputID_ == id;
}

void MixerState::takeTo(QUuid to, std::optional<double> duration, TakeOrigin origin) {
    // A newer take request replaces one still waiting for its media.
    const std::optional<QUuid> superseded = cancelPreroll();
    if (isOnProgramAlready(to)) {
        pauseUnlessOnAir(superseded);
        return;
    }
    const auto media = mediaFileInput(to);
    if (!duration || !media || mixermedia::isPlaying(*media)) {
        performTake(to, duration, false, true);
        pauseUnlessOnAir(superseded);
        return;
    }
    mixermedia::cue(*media);
    mixermedia::play(*media);
    preroll_ = PendingPreroll{to, duration, scheduler_.now() + prerollDeadline,
                              origin == TakeOrigin::sceneRecall, {}};
    pauseUnlessOnAir(superseded);
    checkPreroll(true);
}

void MixerState::checkPreroll(bool withinCall) {
    if (!preroll_) return;
    const auto media = mediaFileInput(preroll_->inputID);
    if (!media) {
        preroll_.reset();
        return;
    }
    if (!mixermedia::hasFrame(*media) && scheduler_.now() < preroll_->deadline) {
        QPointer<MixerState> self(this);
        preroll_->timer = scheduler_.after(readinessPeriod, [self] {
            if (self) self->checkPreroll(false);
        });
        return;
    }
    const PendingPreroll done = *preroll_;
    preroll_.reset();
    // A recall marks its scene active on the next turn; its own late take keeps that.
    const bool clearsSceneLook = withinCall || !done.fromSceneRecall;
    performTake(done.inputID, done.duration, true, clearsSceneLook);
}

std::optional<QUuid> MixerState::cancelPreroll() {
    if (!preroll_) return std::nullopt;
    preroll_->timer.cancel();
    const QUuid id = preroll_->inputID;
    preroll_.reset();
    return id;
}

void MixerState::pauseUnlessOnAir(const std::optional<QUuid>& inputID) {
    if (!inputID || isOnAir(*inputID)) return;
    if (auto media = mediaFileInput(*inputID)) mixermedia::pause(*media);
}

void MixerState::performTake(QUuid to, std::optional<double> duration,
                             bool mediaPrepared, bool clearsSceneLook) {
    const std::optional<QUuid> superseded = cancelPreroll();
    if (isOnProgramAlready(to)) {
        pauseUnlessOnAir(superseded);
        return;
    }
    if (clearsSceneLook) {
        setActiveSceneID(std::nullopt);
        setProgramKeying(std::nullopt);
    }
    const OptionalId outgoing = programInputID_;
    // A take in the middle of a T-bar move ends the move, its picture and its sound hand-
    // over, before Program changes, so whoever watches Program finds the move gone. What
    // the move showed decides where a fade starts: the input taken, when it is one of the
    // move's two, from its share of the picture now; a third input from the one of the
    // two that Program's sound had (the larger share of the picture). That one, and the
    // one the move was taking off, leave with the take as the Program input does.
    OptionalId moveOutgoing;
    OptionalId fadeOutgoing = outgoing;
    double takenShare = 0.0;
    if (manualTransitionProgress_) {
        const double p = *manualTransitionProgress_;
        moveOutgoing = transitionOutgoingInputID_;
        if (outgoing == to) {
            fadeOutgoing = moveOutgoing;
            takenShare = p;
        } else if (moveOutgoing == to) {
            takenShare = 1.0 - p;
        } else if (!manualScrubAudioIsOnIncoming_) {
            fadeOutgoing = moveOutgoing;
        }
        endManualTransitionByTake();
    }
    const auto incomingMedia = mediaFileInput(to);
    const bool wasPlaying =
        mediaPrepared || (incomingMedia && mixermedia::isPlaying(*incomingMedia));
    const auto incomingAudio = liveAudioSource(to);
    const InputRef target = input(to);
    const bool muted = target && target->base()->isMuted();

    if (incomingMedia) cueIncomingMedia(*incomingMedia, wasPlaying);

    if (duration) {
        // A fade that takes over from a part of the picture starts as far in as that part:
        // it reaches the taken input when a fade from nothing would, with no jump.
        setLastTransitionDuration(*duration);
        setTransitionOutgoingInputID(fadeOutgoing);
        setTransitionStartTime(scheduler_.now() - takenShare * *duration);
    } else {
        setLastTransitionDuration(0.0);
        setTransitionOutgoingInputID(std::nullopt);
        setTransitionStartTime(std::nullopt);
    }
    setProgramInputID(to);
    // Preview gets the input the picture leaves from, as a take from rest puts the input
    // that left there: in the middle of a move, the other of its two inputs, or for a
    // third input the one Program's sound had.
    setPreviewInputID(fadeOutgoing);

    if (compositor_) {
        if (duration) {
            compositor_->setTransitionProgress(takenShare);
            compositor_->setTransitionDuration(*duration);
        } else {
            compositor_->setTransitionProgress(1.0);
        }
    }

    // The sound leaving goes as the picture does: over what is left of the fade.
    const std::optional<double> soundFade =
        duration ? std::optional<double>(*duration * (1.0 - takenShare)) : std::nullopt;
    // Taking an input again must not silence it: it is outgoing and incoming.
    if (outgoing && *outgoing != to) fadeOutLeavingSound(*outgoing, soundFade);
    if (moveOutgoing && *moveOutgoing != to && moveOutgoing != outgoing)
        fadeOutLeavingSound(*moveOutgoing, soundFade);

    audioRouter_->ensureGainNode(to);
    if (muted) audioRouter_->setMuted(true, to);
    if (incomingAudio) incomingAudio->setVolume(muted ? 0.0f : 1.0f);
    if (incomingMedia) startIncomingMedia(*incomingMedia, muted, wasPlaying);
    if (incomingAudio) incomingAudio->setOutputDevice(audioRouter_->selectedOutputDevice());

    pauseUnlessOnAir(superseded);
}

void MixerState::fadeOutLeavingSound(QUuid inputID, std::optional<double> duration) {
    const double audioFade = duration ? *duration : cutAudioFadeDuration_;
    const bool onPIP = std::any_of(pictureInPictures_.begin(), pictureInPictures_.end(),
                                   [&](const PictureInPictureConfig& slot) {
                                       return slot.isEnabled && slot.inputID == inputID;
                                   });
    if (const auto media = mediaFileInput(inputID))
        if (!onPIP && mixermedia::isPlaying(*media)) mixermedia::fadeOut(*media, audioFade);
    if (const auto live = liveAudioSource(inputID)) live->fadeOut(audioFade);
    if (duration)
        audioRouter_->fadeOut(inputID, *duration);
    else
        audioRouter_->removeGainNode(inputID);
}

void MixerState::cueIncomingMedia(MediaFileInput& media, bool wasPlaying) {
    if (!wasPlaying) mixermedia::cue(media);
}

void MixerState::startIncomingMedia(MediaFileInput& media, bool muted, bool wasPlaying) {
    // A file an earlier take is still fading out comes back at its level and plays on.
    mixermedia::stopFadeOut(media);
    mixermedia::setPlayerVolume(media, muted ? 0.0f : mixermedia::faderGain(media));
    mixermedia::setOutputDevice(media, audioRouter_->selectedOutputDevice());
    if (!wasPlaying) mixermedia::play(media);
}

double MixerState::transitionProgress() const {
    if (manualTransitionProgress_) return *manualTransitionProgress_;
    if (transitionStartTime_ && lastTransitionDuration_ > 0) {
        const double p = (scheduler_.now() - *transitionStartTime_) / lastTransitionDuration_;
        return std::clamp(p, 0.0, 1.0);
    }
    return 1.0;
}

void MixerState::programDidChange(const OptionalId& previous) {
    if (programInputID_ == previous || !programInputID_) return;
    if (const auto live = liveAudioSource(*programInputID_)) {
        const InputRef in = input(*programInputID_);
        live->setVolume(in->base()->isMuted() ? 0.0f : 1.0f);
    }
}

void MixerState::setManualTransitionProgress(double position) {
    if (std::isnan(position)) return;  // no position at all: the T-bar stays where it is
    const double c = std::clamp(position, 0.0, 1.0);
    const double s = c >= tbarSnapsToTop ? 1.0 : (c <= tbarSnapsToBottom ? 0.0 : c);
    if (!manualTransitionProgress_) {
        if (c <= tbarMoveBeginsAbove) {
            tbarAwaitsBottom_ = false;
            return;
        }
        if (tbarAwaitsBottom_) return;
        if (!previewInputID_ || previewInputID_ == programInputID_) return;
        beginManualTransition(*previewInputID_);
    }
    setManualTransitionProgressValue(s);
    const bool onIncoming = s >= (manualScrubAudioIsOnIncoming_ ? soundHandBack : soundHandOver);
    if (onIncoming != manualScrubAudioIsOnIncoming_) {
        manualScrubAudioIsOnIncoming_ = onIncoming;
        // A muted source stays silent, as it stays out of the recorded sound.
        const auto muted = [this](const OptionalId& id) {
            const InputRef in = id ? input(*id) : nullptr;
            return in && in->base()->isMuted();
        };
        if (manualScrubOutgoingAudio_)
            manualScrubOutgoingAudio_->setVolume(!onIncoming && !muted(transitionOutgoingInputID_) ? 1.0f : 0.0f);
        if (manualScrubIncomingAudio_)
            manualScrubIncomingAudio_->setVolume(onIncoming && !muted(programInputID_) ? 1.0f : 0.0f);
        handOverManualIncomingMedia(onIncoming);
        handOverManualOutgoingMedia(onIncoming);
    }
    if (s >= 1.0)
        endManualTransition(true);
    else if (s <= 0.0)
        endManualTransition(false);
}

std::shared_ptr<MediaFileInput> MixerState::manualIncomingMedia() const {
    if (!manualIncomingMedia_) return nullptr;
    auto media = manualIncomingMedia_->media.lock();
    return media && media == mediaFileInput(manualIncomingMedia_->inputID) ? media : nullptr;
}

void MixerState::handOverManualIncomingMedia(bool onIncoming) {
    const auto media = manualIncomingMedia();
    if (!media) return;
    if (!onIncoming) {
        mixermedia::setPlayerVolume(*media, manualIncomingMedia_->volumeBefore);
        return;
    }
    const InputRef in = input(manualIncomingMedia_->inputID);
    mixermedia::setPlayerVolume(*media, in && in->base()->isMuted() ? 0.0f : mixermedia::faderGain(*media));
}

void MixerState::handOverManualOutgoingMedia(bool onIncoming) {
    if (!manualOutgoingMedia_) return;
    const auto media = manualOutgoingMedia_->media.lock();
    if (!media || media != mediaFileInput(manualOutgoingMedia_->inputID)) return;
    // A file a PIP slot shows stays in Program's sound (ProgramAudioMembership).
    for (const auto& slot : pictureInPictures_)
        if (slot.isEnabled && slot.inputID == manualOutgoingMedia_->inputID) return;
    mixermedia::setPlayerVolume(*media, onIncoming ? 0.0f : manualOutgoingMedia_->volumeBefore);
}

void MixerState::beginManualTransition(QUuid incoming) {
    const std::optional<QUuid> superseded = cancelPreroll();
    setActiveSceneID(std::nullopt);
    setProgramKeying(std::nullopt);
    const OptionalId outgoing = programInputID_;
    setTransitionOutgoingInputID(outgoing);
    setManualTransitionProgressValue(0.0);
    manualScrubAudioIsOnIncoming_ = false;
    manualScrubOutgoingAudio_ = outgoing ? liveAudioSource(*outgoing) : nullptr;
    manualScrubIncomingAudio_ = liveAudioSource(incoming);
    manualOutgoingMedia_.reset();
    if (outgoing)
        if (const auto outgoingMedia = mediaFileInput(*outgoing))
            manualOutgoingMedia_ = ManualOutgoingMedia{*outgoing, outgoingMedia, mixermedia::playerVolume(*outgoingMedia)};
    // A file that is not playing starts from its in-point, as it would on a cut, but is
    // heard only from the audio hand-over on.
    manualIncomingMedia_.reset();
    const auto incomingMedia = mediaFileInput(incoming);
    const bool wasPlaying = incomingMedia && mixermedia::isPlaying(*incomingMedia);
    // A file an earlier take is fading out (it left Program a moment ago) comes back: its
    // fade-out stops, so that its end does not pause the file on air, and it is heard
    // again only from the audio hand-over on.
    const bool wasLeaving = wasPlaying && mixermedia::isFadingOut(*incomingMedia);
    if (incomingMedia) {
        manualIncomingMedia_ = ManualIncomingMedia{
            incoming, incomingMedia,
            wasPlaying && !wasLeaving ? mixermedia::playerVolume(*incomingMedia) : 0.0f, std::nullopt, wasLeaving};
        if (!wasPlaying) {
            manualIncomingMedia_->startedFrom = mixermedia::position(*incomingMedia);
            cueIncomingMedia(*incomingMedia, false);
        }
    }
    setProgramInputID(incoming);
    setPreviewInputID(outgoing);
    // Program's sound stays the outgoing input's until the hand-over at half way, for a
    // network source as for a file: the Program hand-over above does not apply yet.
    if (manualScrubIncomingAudio_) manualScrubIncomingAudio_->setVolume(0.0f);
    if (incomingMedia) {
        mixermedia::setOutputDevice(*incomingMedia, audioRouter_->selectedOutputDevice());
        if (!wasPlaying || wasLeaving) mixermedia::playSilently(*incomingMedia);
    }
    pauseUnlessOnAir(superseded);
}

void MixerState::endManualTransitionByTake() {
    // The take that follows sets the transition fields, Program and every sound.
    tbarAwaitsBottom_ = true;
    manualScrubOutgoingAudio_.reset();
    manualScrubIncomingAudio_.reset();
    manualIncomingMedia_.reset();
    manualOutgoingMedia_.reset();
    setManualTransitionProgressValue(std::nullopt);
}

void MixerState::endManualTransitionWithout(const QUuid& removed) {
    const OptionalId incoming = programInputID_;
    const OptionalId outgoing = transitionOutgoingInputID_;
    const bool keepsIncoming = incoming != removed;
    const auto muted = [this](const OptionalId& id) {
        const InputRef in = id ? input(*id) : nullptr;
        return in && in->base()->isMuted();
    };
    // The input that stays has Program's sound, whichever side of half way the T-bar was.
    if (keepsIncoming) {
        if (manualScrubIncomingAudio_) manualScrubIncomingAudio_->setVolume(muted(incoming) ? 0.0f : 1.0f);
        handOverManualIncomingMedia(true);
    } else {
        if (manualScrubOutgoingAudio_) manualScrubOutgoingAudio_->setVolume(muted(outgoing) ? 0.0f : 1.0f);
        handOverManualOutgoingMedia(false);
    }
    endManualTransitionByTake();
    // It is shown whole at once, as after a cut.
    setLastTransitionDuration(0.0);
    setTransitionOutgoingInputID(std::nullopt);
    setTransitionStartTime(std::nullopt);
    if (!keepsIncoming) {
        setProgramInputID(outgoing);
        // Preview held the input that stays; the one that goes would have come back there.
        setPreviewInputID(std::nullopt);
    }
    if (compositor_) compositor_->setTransitionProgress(1.0);
}

bool MixerState::isInputOfRunningFade(const QUuid& id) const {
    if (manualTransitionProgress_ || !transitionOutgoingInputID_ || !(transitionProgress() < 1.0)) return false;
    return programInputID_ == id || transitionOutgoingInputID_ == id;
}

void MixerState::endFadeWithout(const QUuid& removed) {
    const OptionalId outgoing = transitionOutgoingInputID_;
    const bool keepsIncoming = programInputID_ != removed;
    // The input that stays is shown whole at once, as after a cut; every reader of the
    // transition (the Program picture, the monitor, the tally) finds it ended.
    setLastTransitionDuration(0.0);
    setTransitionOutgoingInputID(std::nullopt);
    setTransitionStartTime(std::nullopt);
    if (!keepsIncoming && outgoing) {
        // Program goes back to the input the fade was taking off, as a take back would:
        // the scene look the fade brought leaves with the input it was for. The Program
        // hand-over gives a network source its volume back (and stops its fade-out).
        setActiveSceneID(std::nullopt);
        setProgramKeying(std::nullopt);
        setProgramInputID(outgoing);
        // Preview held the input that stays; the one that goes would have come back there.
        if (previewInputID_ == outgoing) setPreviewInputID(std::nullopt);
        const InputRef kept = input(*outgoing);
        const bool muted = kept && kept->base()->isMuted();
        audioRouter_->ensureGainNode(*outgoing);
        if (muted) audioRouter_->setMuted(true, *outgoing);
        // A file whose fade-out would have stopped it at the fade's end plays on at its level.
        if (const auto media = mediaFileInput(*outgoing))
            if (mixermedia::isPlaying(*media)) startIncomingMedia(*media, muted, true);
    }
    if (compositor_) compositor_->setTransitionProgress(1.0);
}

void MixerState::endManualTransition(bool completed) {
    setManualTransitionProgressValue(std::nullopt);
    // Committed, the T-bar stands at the top: it waits for the bottom before it moves
    // anything again. Aborted, it is there already.
    tbarAwaitsBottom_ = completed;
    if (completed) {
        // The outgoing file stops at once, unless it still shows in a slot.
        if (transitionOutgoingInputID_ && !isOnAir(*transitionOutgoingInputID_))
            if (auto media = mediaFileInput(*transitionOutgoingInputID_)) mixermedia::pause(*media);
    } else {
        setLastTransitionDuration(0.0);
        if (transitionOutgoingInputID_) {
            const OptionalId current = programInputID_;
            setProgramInputID(transitionOutgoingInputID_);
            setPreviewInputID(current);
        }
        if (manualScrubOutgoingAudio_) manualScrubOutgoingAudio_->setVolume(1.0f);
        if (manualScrubIncomingAudio_) manualScrubIncomingAudio_->setVolume(0.0f);
        // The incoming file sounds as before the move; one the move started goes back to
        // where it stood, paused.
        if (const auto media = manualIncomingMedia()) {
            mixermedia::setPlayerVolume(*media, manualIncomingMedia_->volumeBefore);
            if (!isOnAir(manualIncomingMedia_->inputID)) {
                if (manualIncomingMedia_->startedFrom) {
                    mixermedia::pause(*media);
                    mixermedia::seek(*media, *manualIncomingMedia_->startedFrom);
                } else if (manualIncomingMedia_->wasLeaving) {
                    // Its fade-out would have stopped it by now, or will have soon.
                    mixermedia::pause(*media);
                }
            }
        }
        handOverManualOutgoingMedia(false);
    }
    manualIncomingMedia_.reset();
    manualOutgoingMedia_.reset();
    setTransitionOutgoingInputID(std::nullopt);
    manualScrubOutgoingAudio_.reset();
    manualScrubIncomingAudio_.reset();
}

} // namespace kalmo
