/*
 * Keeps the show's live state, announces each write, finds inputs and scenes by id and passes
 * output device changes on to the inputs concerned. A setter stores first, then emits, and runs
 * its hook, if it has one, last: a directly connected slot reads the new value but runs before the
 * hook. setInputs does more before its signal, rebuilding the id index and starting or stopping
 * sources, and the lookups that return an input or its source rest on that index. Only the copy of
 * the fader gains is locked here; the rest relies on staying on the main thread.
 */
#include "mixer/MixerState.h"

#include "core/Settings.h"
#include "mixer/AudioRouter.h"
#include "mixer/MixerMedia.h"
#include "mixer/ProgramAudioMembership.h"
#include "sources/BackgroundLoopPlayer.h"

#include <unordered_set>

namespace kalmo {

const QString MixerState::ndiUseHXKey = QStringLiteral("com.mervaloft.kalmo.ndiUseHX");

// ndiUseHX_ is filled straight from the settings rather than through its setter, so construction
// neither signals nor writes the value back.
MixerState::MixerState(std::shared_ptr<AudioRouter> audioRouter,
                       std::shared_ptr<TransitionCompositor> compositor, Scheduler& scheduler,
                       Settings& settings, QObject* parent)
    : ShowInputState(parent),
      scheduler_(scheduler),
      settings_(settings),
      pictureInPictures_(defaultPictureInPictures()),
      backgroundLoop_(std::make_unique<BackgroundLoopPlayer>(scheduler)),
      ndiUseHX_(settings.boolValue(ndiUseHXKey, false)),
      audioRouter_(std::move(audioRouter)),
      compositor_(std::move(compositor)) {
    // Later device changes only; the device chosen now is not pushed.
    QPointer<MixerState> self(this);
    // The parameter was moved into audioRouter_ above, so only the member can be used here. The
    // returned token must be kept, as the observation lasts only while it is held; the QPointer
    // turns a call after the state is gone into nothing.
    audioDeviceSubscription_ = audioRouter_->observeSelectedOutputDevice(
        [self](const std::optional<AudioDeviceInfo>& device) {
            if (self) self->audioOutputDeviceChanged(device);
        });
}

// Cancels the timers of a take or PIP changes still waiting for media, so that no wait outlives
// the state it would act on.
MixerState::~MixerState() {
    if (preroll_) preroll_->timer.cancel();
    for (auto& [token, pending] : pendingPip_) pending.timer.cancel();
}

// The `kalmo::` prefix picks the free function; without it the name would find this member and
// call itself without end.
PictureInPictureList MixerState::defaultPictureInPictures() {
    return kalmo::defaultPictureInPictures();
}

// ---- stores -------------------------------------------------------------------------

void MixerState::setInputs(const InputList& v) {
    // The old list is copied before the store because the comparison below, and the leaveShow
    // calls, still need it.
    const InputList before = inputs_;
    inputs_ = v;
    // Rebuilt from nothing, so ids that left cannot be found any more. Null entries are skipped,
    // and if two inputs had the same id the later one would be kept.
    inputIndex_.clear();
    inputIndex_.reserve(qsizetype(inputs_.size()));
    for (const InputRef& in : inputs_)
        if (in) inputIndex_.insert(in->id(), in);
    // A live source runs while the show holds it, whatever shows it: the sources that
    // left stop and those that joined start before anyone hears of the new list; one in
    // both lists (a reorder) is not touched.
    std::unordered_set<InputSource*> was, is;
    // The sets hold the addresses of the underlying sources, not input ids: a new input wrapping
    // the same source counts as staying.
    was.reserve(before.size());
    is.reserve(inputs_.size());
    for (const InputRef& in : before)
        if (in && in->base()) was.insert(in->base().get());
    // In the two loops that follow, insert().second is true only for a source the set did not hold
    // yet, which both tests membership and marks it as done. Going from A, B to B, C, `is` starts
    // as B, C: A goes in and leaves, B is refused. Then `was`, holding A, B, accepts C, which
    // joins.
    for (const InputRef& in : inputs_)
        if (in && in->base()) is.insert(in->base().get());
    // Each source once, however often a list names it.
    for (const InputRef& in : before)
        if (in && in->base() && is.insert(in->base().get()).second) in->base()->leaveShow();
    for (const InputRef& in : inputs_)
        if (in && in->base() && was.insert(in->base().get()).second) in->base()->joinShow();
    // Sent last, so a slot can already look up the new inputs by id and finds their sources
    // joined.
    emit inputsChanged(inputs_);
}
void MixerState::setStandaloneAudioContributors(const AudioContributorList& v) {
    contributors_ = v;
    emit standaloneAudioContributorsChanged(contributors_);
}
void MixerState::setPreviewInputID(const OptionalId& v) {
    previewInputID_ = v;
    emit previewInputIDChanged(previewInputID_);
}
// The previous id is saved before the store because the hook needs both sides of the change.
// Writing the id already on Program still signals and still runs the hook.
void MixerState::setProgramInputID(const OptionalId& v) {
    const OptionalId previous = programInputID_;
    programInputID_ = v;
    emit programInputIDChanged(programInputID_);
    programDidChange(previous);
}
void MixerState::setDefaultFadeDuration(double v) {
    defaultFadeDuration_ = v;
    emit defaultFadeDurationChanged(v);
}
void MixerState::setPipMixEnabled(bool v) {
    pipMixEnabled_ = v;
    emit pipMixEnabledChanged(v);
}
void MixerState::setPipMixArmedIndex(const OptionalIndex& v) {
    pipMixArmedIndex_ = v;
    emit pipMixArmedIndexChanged(pipMixArmedIndex_);
}
void MixerState::setLastTransitionDuration(double v) {
    lastTransitionDuration_ = v;
    emit lastTransitionDurationChanged(v);
}
void MixerState::setTransitionOutgoingInputID(const OptionalId& v) {
    transitionOutgoingInputID_ = v;
    emit transitionOutgoingInputIDChanged(transitionOutgoingInputID_);
}
void MixerState::setTransitionStartTime(const OptionalTime& v) {
    transitionStartTime_ = v;
    emit transitionStartTimeChanged(transitionStartTime_);
}
// Whether a value is present matters as much as the number: manualSoundHandOverRuns() reads 0.0 as
// a move under way, and only an absent value as none.
void MixerState::setManualTransitionProgressValue(const OptionalTime& v) {
    manualTransitionProgress_ = v;
    emit manualTransitionProgressChanged(manualTransitionProgress_);
}
void MixerState::setPipTransitionOutgoingSnapshot(const OptionalPictureInPictureList& v) {
    pipTransitionOutgoingSnapshot_ = v;
    emit pipTransitionOutgoingSnapshotChanged(pipTransitionOutgoingSnapshot_);
}
void MixerState::setPipTransitionStartTime(const OptionalTime& v) {
    pipTransitionStartTime_ = v;
    emit pipTransitionStartTimeChanged(pipTransitionStartTime_);
}
void MixerState::setPipTransitionDuration(double v) {
    pipTransitionDuration_ = v;
    emit pipTransitionDurationChanged(v);
}
void MixerState::setPipTransitioningIndices(const SlotIndexSet& v) {
    pipTransitioningIndices_ = v;
    emit pipTransitioningIndicesChanged(pipTransitioningIndices_);
}
void MixerState::setOutputRoutingMap(const OutputInputMap& v) {
    outputRouting_ = v;
    emit outputRoutingChanged(outputRouting_);
}
void MixerState::setThumbnailAspectModes(const AspectModeMap& v) {
    thumbnailAspectModes_ = v;
    emit thumbnailAspectModesChanged(thumbnailAspectModes_);
}
void MixerState::setInputCrops(const CropMap& v) {
    inputCrops_ = v;
    emit inputCropsChanged(inputCrops_);
}
void MixerState::setFaderGains(const GainMap& v) {
    {
        // The mixing threads read this copy, never faderGains_. The inner scope releases the lock
        // before the signal: std::mutex is not recursive, so a slot taking it on this thread would
        // otherwise hang.
        std::lock_guard lock(gainMutex_);
        gainTargets_ = v;
    }
    faderGains_ = v;
    emit faderGainsChanged(faderGains_);
}
void MixerState::setThumbnailScale(double v) {
    thumbnailScale_ = v;
    emit thumbnailScaleChanged(v);
}
void MixerState::setCutAudioFadeDuration(double v) {
    cutAudioFadeDuration_ = v;
    emit cutAudioFadeDurationChanged(v);
}
// The hook gets the mode that was left, which canvasMode_ no longer holds by then.
void MixerState::setCanvasMode(CanvasMode v) {
    const CanvasMode previous = canvasMode_;
    canvasMode_ = v;
    emit canvasModeChanged(v);
    canvasModeDidChange(previous);
}
void MixerState::setFrameRate(FrameRate v) {
    frameRate_ = v;
    emit frameRateChanged(v);
}
void MixerState::setDual4KOutputResolution(Dual4KOutputResolution v) {
    dual4KOutputResolution_ = v;
    emit dual4KOutputResolutionChanged(v);
}
void MixerState::setPictureInPictures(const PictureInPictureList& v) {
    // A full copy, since the hook compares the slots before and after and the store overwrites the
    // old ones.
    const PictureInPictureList old = pictureInPictures_;
    pictureInPictures_ = v;
    emit pictureInPicturesChanged(pictureInPictures_);
    pictureInPicturesDidChange(old);
}
void MixerState::setScenes(const SceneList& v) {
    scenes_ = v;
    emit scenesChanged(scenes_);
}
void MixerState::setOutputContentModes(const ContentModeMap& v) {
    outputContentModes_ = v;
    emit outputContentModesChanged(outputContentModes_);
}
void MixerState::setMultiviewerConfigs(const MultiviewerMap& v) {
    multiviewerConfigs_ = v;
    emit multiviewerConfigsChanged(multiviewerConfigs_);
}
void MixerState::setActiveSceneID(const OptionalId& v) {
    activeSceneID_ = v;
    emit activeSceneIDChanged(activeSceneID_);
}
void MixerState::setProgramKeying(const OptionalKey& v) {
    programKeying_ = v;
    emit programKeyingChanged(programKeying_);
}
void MixerState::setDskInputIDs(const DskInputList& v) {
    dskInputIDs_ = v;
    emit dskInputIDsChanged(dskInputIDs_);
}
void MixerState::setDskTimerEnabled(const DskFlagList& v) {
    dskTimerEnabled_ = v;
    emit dskTimerEnabledChanged(dskTimerEnabled_);
}
void MixerState::setOutputBusSelections(const BusSelectionMap& v) {
    outputBusSelections_ = v;
    emit outputBusSelectionsChanged(outputBusSelections_);
}
void MixerState::setOutputNDIEnabled(const OutputFlagMap& v) {
    outputNDIEnabled_ = v;
    emit outputNDIEnabledChanged(outputNDIEnabled_);
}
void MixerState::setOutputOMTEnabled(const OutputFlagMap& v) {
    outputOMTEnabled_ = v;
    emit outputOMTEnabledChanged(outputOMTEnabled_);
}
void MixerState::setNdiUseHX(bool v) {
    const bool previous = ndiUseHX_;
    ndiUseHX_ = v;
    emit ndiUseHXChanged(v);
    // The signal goes out on every write, but the settings are touched only when the value really
    // changed.
    if (v != previous) settings_.setValue(ndiUseHXKey, v);
}

// ---- lookups ------------------------------------------------------------------------

InputRef MixerState::input(const QUuid& id) const { return inputIndex_.value(id); }

// Walks the strip because the index knows no positions; the input at index 0 is number 1. The
// first match wins.
std::optional<qint64> MixerState::inputNumber(const QUuid& id) const {
    for (std::size_t i = 0; i < inputs_.size(); ++i)
        if (inputs_[i]->id() == id) return static_cast<qint64>(i) + 1;
    return std::nullopt;
}

// Returns a copy, so changing the result does not change the stored scene.
std::optional<MixerScene> MixerState::scene(const QUuid& id) const {
    for (const auto& s : scenes_)
        if (s.id == id) return s;
    return std::nullopt;
}

std::shared_ptr<LiveAudioSource> MixerState::liveAudioSource(const QUuid& id) const {
    const InputRef in = input(id);
    if (!in) return nullptr;
    // A dynamic_cast of a null pointer gives null, so an input without a source ends at the next
    // test just like one of another type.
    auto* live = dynamic_cast<LiveAudioSource*>(in->base().get());
    if (!live || !live->followsProgramSwitching()) return nullptr;
    // Shares ownership of the input, so a source kept for the T-bar stays alive.
    return std::shared_ptr<LiveAudioSource>(in->base(), live);
}

// Null for an unknown id as well as for an input that is not a media file, so callers need one
// test only.
std::shared_ptr<MediaFileInput> MixerState::mediaFileInput(const QUuid& id) const {
    const InputRef in = input(id);
    return in ? mixermedia::asMedia(in->base()) : nullptr;
}

// ---- output device ------------------------------------------------------------------

void MixerState::audioOutputDeviceChanged(const std::optional<AudioDeviceInfo>& device) {
    // Media files in PIP slots come first, then Program's input, then the live sources that do not
    // follow Program. An absent device is passed on too, so going back to the system default
    // reaches the same inputs.
    for (const QUuid& id : ProgramAudioMembership::pipMediaInputIDs(*this))
        if (auto media = mediaFileInput(id)) mixermedia::setOutputDevice(*media, device);
    if (programInputID_) {
        if (const InputRef in = input(*programInputID_)) {
            // A file and a live source take the device through different calls; a Program input
            // that is neither, such as a still, is left alone.
            if (auto media = mixermedia::asMedia(in->base()))
                mixermedia::setOutputDevice(*media, device);
            else if (auto* live = dynamic_cast<LiveAudioSource*>(in->base().get()))
                live->setOutputDevice(device);
        }
    }
    // These sources do not depend on what Program shows, so the whole strip is searched. A live
    // source that follows Program is skipped here and gets the device above only while it is on
    // Program.
    for (const auto& in : inputs_) {
        auto* live = dynamic_cast<LiveAudioSource*>(in->base().get());
        if (live && !live->followsProgramSwitching()) live->setOutputDevice(device);
    }
}

} // namespace kalmo
