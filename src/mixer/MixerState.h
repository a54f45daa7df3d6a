#pragma once

#include "core/AudioDeviceInfo.h"
#include "core/Scheduler.h"
#include "mixer/StandaloneAudioContributor.h"
#include "model/AnyInputSource.h"
#include "model/CanvasMode.h"
#include "model/ChromaKeyConfig.h"
#include "model/Dual4KOutputResolution.h"
#include "model/FrameRate.h"
#include "model/InputCrop.h"
#include "model/MixerScene.h"
#include "model/MultiviewerConfig.h"
#include "model/OutputBusSelection.h"
#include "model/OutputContentMode.h"
#include "model/PictureInPictureConfig.h"
#include "model/ShowInputState.h"
#include "model/ThumbnailAspectMode.h"
#include "sources/AudioConsumer.h"
#include "sources/LiveAudioSource.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace kalmo {

class AudioRouter;
class BackgroundLoopPlayer;
class CountdownTimer;
class MediaFileInput;
class MusicPlaylist;
class Settings;
class TransitionCompositor;

using AudioContributorList = std::vector<StandaloneAudioContributor>;
using PictureInPictureList = std::vector<PictureInPictureConfig>;
using OptionalPictureInPictureList = std::optional<PictureInPictureList>;
using SceneList = std::vector<MixerScene>;
using SlotIndexSet = std::set<qint64>;
using OutputInputMap = std::map<qint64, QUuid>;
using AspectModeMap = std::map<QUuid, ThumbnailAspectMode>;
using CropMap = std::map<QUuid, InputCrop>;
using GainMap = std::map<QUuid, float>;
using TimeMap = std::map<QUuid, double>;
using ContentModeMap = std::map<qint64, OutputContentMode>;
using MultiviewerMap = std::map<qint64, MultiviewerConfig>;
using BusSelectionMap = std::map<qint64, OutputBusSelection>;
using OutputFlagMap = std::map<qint64, bool>;
using DskInputList = std::vector<OptionalId>;
using DskFlagList = std::vector<bool>;
using OptionalKey = std::optional<ChromaKeyConfig>;
using OptionalTime = std::optional<double>;
using OptionalIndex = std::optional<qint64>;

// The live model of the show: the inputs in strip order, Preview and Program with the
// running transition, the DSK buses, the PIP slots and PIP Mix, the scenes, the routing
// of the numbered outputs (1 to 5) and the canvas. One instance per run; everything is
// called on the main thread except smoothedFaderGain(), which any thread may call.
//
// Every published property has a change signal carrying the new value, sent after the
// store on every write. Four setters run a hook after the store: programInputID (the
// Program audio hand-over), canvasMode (leaving 2 x 4K drops the wide-half
// selections), pictureInPictures (media in slots plays exactly while on air) and
// ndiUseHX (written back to the settings). Times are the scheduler's now(), seconds.
class MixerState : public ShowInputState {
    Q_OBJECT
public:
    static const QString ndiUseHXKey;

    MixerState(std::shared_ptr<AudioRouter> audioRouter,
               std::shared_ptr<TransitionCompositor> compositor, Scheduler& scheduler,
               Settings& settings, QObject* parent = nullptr);
    ~MixerState() override;

    // The five slots a new show has.
    static PictureInPictureList defaultPictureInPictures();

    // ---- published state -------------------------------------------------------
    const InputList& inputs() const override { return inputs_; }
    // Stores the strip as given (a reorder); adding, replacing and removing go through
    // the input list operations, which keep every reference consistent. A source that
    // enters the list joins the show (a camera, receiver or audio device starts) and one
    // that is no longer in it leaves (it stops once nothing else holds it).
    void setInputs(const InputList& v);
    const AudioContributorList& standaloneAudioContributors() const { return contributors_; }
    void setStandaloneAudioContributors(const AudioContributorList& v);
    const OptionalId& previewInputID() const override { return previewInputID_; }
    void setPreviewInputID(const OptionalId& v);
    const OptionalId& programInputID() const override { return programInputID_; }
    void setProgramInputID(const OptionalId& v);
    double defaultFadeDuration() const { return defaultFadeDuration_; }
    void setDefaultFadeDuration(double v);
    bool pipMixEnabled() const { return pipMixEnabled_; }
    void setPipMixEnabled(bool v);
    const OptionalIndex& pipMixArmedIndex() const { return pipMixArmedIndex_; }
    void setPipMixArmedIndex(const OptionalIndex& v);
    double lastTransitionDuration() const { return lastTransitionDuration_; }
    const OptionalId& transitionOutgoingInputID() const { return transitionOutgoingInputID_; }
    const OptionalTime& transitionStartTime() const { return transitionStartTime_; }
    const OptionalTime& manualTransitionProgress() const { return manualTransitionProgress_; }
    const OptionalPictureInPictureList& pipTransitionOutgoingSnapshot() const {
        return pipTransitionOutgoingSnapshot_;
    }
    const OptionalTime& pipTransitionStartTime() const { return pipTransitionStartTime_; }
    double pipTransitionDuration() const { return pipTransitionDuration_; }
    const SlotIndexSet& pipTransitioningIndices() const { return pipTransitioningIndices_; }
    const OutputInputMap& outputRouting() const { return outputRouting_; }
    void setOutputRoutingMap(const OutputInputMap& v);
    const AspectModeMap& thumbnailAspectModes() const { return thumbnailAspectModes_; }
    void setThumbnailAspectModes(const AspectModeMap& v);
    const CropMap& inputCrops() const { return inputCrops_; }
    void setInputCrops(const CropMap& v);
    const GainMap& faderGains() const { return faderGains_; }
    void setFaderGains(const GainMap& v);
    double thumbnailScale() const { return thumbnailScale_; }
    void setThumbnailScale(double v);
    double cutAudioFadeDuration() const { return cutAudioFadeDuration_; }
    void setCutAudioFadeDuration(double v);
    CanvasMode canvasMode() const override { return canvasMode_; }
    void setCanvasMode(CanvasMode v);
    FrameRate frameRate() const { return frameRate_; }
    void setFrameRate(FrameRate v);
    Dual4KOutputResolution dual4KOutputResolution() const { return dual4KOutputResolution_; }
    void setDual4KOutputResolution(Dual4KOutputResolution v);
    const PictureInPictureList& pictureInPictures() const { return pictureInPictures_; }
    void setPictureInPictures(const PictureInPictureList& v);
    const SceneList& scenes() const { return scenes_; }
    void setScenes(const SceneList& v);
    const ContentModeMap& outputContentModes() const { return outputContentModes_; }
    void setOutputContentModes(const ContentModeMap& v);
    const MultiviewerMap& multiviewerConfigs() const { return multiviewerConfigs_; }
    void setMultiviewerConfigs(const MultiviewerMap& v);
    const OptionalId& activeSceneID() const { return activeSceneID_; }
    const OptionalKey& programKeying() const { return programKeying_; }
    const DskInputList& dskInputIDs() const { return dskInputIDs_; }
    void setDskInputIDs(const DskInputList& v);
    const DskFlagList& dskTimerEnabled() const { return dskTimerEnabled_; }
    void setDskTimerEnabled(const DskFlagList& v);
    const BusSelectionMap& outputBusSelections() const { return outputBusSelections_; }
    void setOutputBusSelections(const BusSelectionMap& v);
    const OutputFlagMap& outputNDIEnabled() const { return outputNDIEnabled_; }
    void setOutputNDIEnabled(const OutputFlagMap& v);
    const OutputFlagMap& outputOMTEnabled() const { return outputOMTEnabled_; }
    void setOutputOMTEnabled(const OutputFlagMap& v);
    bool ndiUseHX() const { return ndiUseHX_; }
    void setNdiUseHX(bool v);

    // ---- held components -------------------------------------------------------
    AudioRouter& audioRouter() const { return *audioRouter_; }
    const std::shared_ptr<TransitionCompositor>& compositor() const { return compositor_; }
    // The looping backdrop of the wide canvas, made with the mixer state.
    BackgroundLoopPlayer& backgroundLoop() const { return *backgroundLoop_; }
    std::shared_ptr<MusicPlaylist> musicPlaylist() const { return musicPlaylist_.lock(); }
    void setMusicPlaylist(const std::weak_ptr<MusicPlaylist>& p) { musicPlaylist_ = p; }
    std::shared_ptr<CountdownTimer> countdownTimer() const { return countdownTimer_.lock(); }
    void setCountdownTimer(const std::weak_ptr<CountdownTimer>& t) { countdownTimer_ = t; }
    // The network source whose audio the T-bar hands over, while it runs.
    const std::shared_ptr<LiveAudioSource>& manualScrubOutgoingAudio() const {
        return manualScrubOutgoingAudio_;
    }
    const std::shared_ptr<LiveAudioSource>& manualScrubIncomingAudio() const {
        return manualScrubIncomingAudio_;
    }
    bool manualScrubAudioIsOnIncoming() const { return manualScrubAudioIsOnIncoming_; }
    // A T-bar move runs, so Program's sound is handed over at half way. A take in the
    // middle of the move ends the move, and with it the hand-over.
    bool manualSoundHandOverRuns() const { return manualTransitionProgress_.has_value(); }

    // ---- lookups (linear scans in strip order) ------------------------------------
    InputRef input(const QUuid& id) const;
    std::optional<MixerScene> scene(const QUuid& id) const;
    // The source of a network input (a live audio source that follows Program).
    std::shared_ptr<LiveAudioSource> liveAudioSource(const QUuid& id) const;
    std::shared_ptr<MediaFileInput> mediaFileInput(const QUuid& id) const;
    // 1-based strip position of an input, absent when it is not in the strip.
    std::optional<qint64> inputNumber(const QUuid& id) const;

    // ---- Preview and Program -------------------------------------------------------
    void cut();
    void fade();
    void takeInput(qint64 number);
    // The same for an input named by its id: a cut straight to Program, whatever is on
    // Preview, that hides the PIP slots; nothing for an input not in the show.
    void takeInput(QUuid id);
    void selectPreview(qint64 number);
    // The T-bar at `position` (0 bottom ... 1 top): a move begins above 0.06, commits at
    // 0.97 and is aborted back at 0.03, so a fader resting in its bottom band moves
    // nothing. One move takes once: after a move ends (committed, or ended by a take in
    // its middle) the T-bar begins no new move until it has been back at 0.06 or below, so
    // a fader that sends its top again, or is pulled back down, takes nothing back.
    // Program's sound goes over to the incoming input at half way, and back only below
    // 0.45. A take of the input already on Program at rest changes nothing.
    void setManualTransitionProgress(double position);
    // Takes the input to Program: a cut when `duration` is absent, else a fade. A
    // stopped media file is started first and taken once it has a frame (0.5 s at most).
    void fade(QUuid to, std::optional<double> duration);
    // The core take every automatic take ends in; `mediaPrepared` tells it that the
    // caller already started a media-file target.
    void performTransition(QUuid to, std::optional<double> duration, bool mediaPrepared);
    // 0...1; below 1 while a fade or a T-bar move is under way.
    double transitionProgress() const;
    // True while a media file is being started for a take that has not happened yet.
    bool hasPendingPreroll() const { return preroll_.has_value(); }

    // ---- outputs, DSK buses, canvas -----------------------------------------------
    InputRef inputForOutput(qint64 output) const;
    // true = left half of the 2 x 4K canvas, false = right half, absent = whole frame.
    std::optional<bool> wideHalf(qint64 output) const;
    void setOutputRouting(qint64 output, OptionalId inputID);
    void toggleOutputRouting(qint64 output, QUuid inputID);
    InputRef dskInput(qint64 dsk) const;
    bool isDSK(qint64 dsk, const QUuid& inputID) const;
    void toggleDSK(qint64 dsk, QUuid inputID);
    void toggleDSK(qint64 dsk, qint64 inputNumber);
    MultiviewerConfig multiviewerConfigForOutput(qint64 output) const;

    // ---- input list ----------------------------------------------------------------
    // A media-file input added or put in place here whose file turns out not to be
    // playable media becomes a missing input with the player's reason, under the same
    // id, so every reference to it stays.
    void addInput(const InputRef& input);
    // Puts `source` at the strip position of `id` and moves every reference to it.
    // Returns the new id, absent when no input has `id`.
    OptionalId replaceInput(QUuid id, const std::shared_ptr<InputSource>& source);
    void removeInput(QUuid id);
    void stopInput(const AnyInputSource& input);
    void setInputCrop(InputCrop crop, QUuid inputID);

    // ---- still grab ------------------------------------------------------------------
    // Freezes the Preview input's picture as a new still input named "Snapshot HH:mm:ss"
    // (local time) at the end of the strip; Preview and Program stay as they are.
    // `completion` runs exactly once, with true when a still was added: before the call
    // returns when no picture has to be made (no Preview, a still, a source without a
    // picture), else on the main thread once the picture was made in the background.
    void grabStill(std::function<void(bool)> completion);

    // ---- PIP slots (numbers are 1-based) ------------------------------------------
    void togglePIP(qint64 number);
    void hidePIP(qint64 number, std::optional<double> duration = std::nullopt);
    void showPIP(qint64 number, QUuid inputID, std::optional<double> duration = std::nullopt);
    void hideAllPIPs();
    // Moves to `layout`, animated over `duration` when it is above 0. Media files coming
    // into a slot are started first; the change is committed once each has a frame, or
    // after 0.5 s, and then changes only the slots that differ from the list of now.
    void beginPIPTransition(const PictureInPictureList& layout, double duration);
    double pipTransitionProgress() const;
    QString debugLabel(const OptionalId& inputID) const;
    // Number of animated PIP changes still waiting for media.
    std::size_t pendingPIPTransitionCount() const { return pendingPip_.size(); }

    // ---- PIP Mix -------------------------------------------------------------------
    void armPIPMix(qint64 inputNumber);
    void setPIPMixSource(QUuid inputID, bool animated);
    void pipMixTake(bool animated);

    // ---- scenes --------------------------------------------------------------------
    QUuid addScene(const std::optional<QString>& name = std::nullopt);
    void deleteScene(QUuid id);
    void recordCurrentOutput(QUuid sceneID);
    void recallScene(QUuid id);

    // ---- fader gain and mute -------------------------------------------------------
    void setFaderGain(float gain, QUuid inputID);
    void setInputMuted(bool muted, QUuid inputID);
    // The gain to apply now to the input's audio in `caller`'s mix, moving toward the
    // fader gain within 15 ms of the caller's clock (`now`, seconds). Each caller keeps
    // its own smoothing state. Safe from any thread.
    float smoothedFaderGain(const QUuid& inputID, double now, AudioConsumer caller);
    GainMap appliedFaderGains(AudioConsumer caller) const;
    TimeMap faderGainLastUpdate(AudioConsumer caller) const;

signals:
    // inputsChanged, previewInputIDChanged, programInputIDChanged and canvasModeChanged
    // come from ShowInputState.
    void standaloneAudioContributorsChanged(const kalmo::AudioContributorList& contributors);
    void defaultFadeDurationChanged(double seconds);
    void pipMixEnabledChanged(bool enabled);
    void pipMixArmedIndexChanged(const kalmo::OptionalIndex& number);
    void lastTransitionDurationChanged(double seconds);
    void transitionOutgoingInputIDChanged(const kalmo::OptionalId& id);
    void transitionStartTimeChanged(const kalmo::OptionalTime& time);
    void manualTransitionProgressChanged(const kalmo::OptionalTime& progress);
    void pipTransitionOutgoingSnapshotChanged(const kalmo::OptionalPictureInPictureList& layout);
    void pipTransitionStartTimeChanged(const kalmo::OptionalTime& time);
    void pipTransitionDurationChanged(double seconds);
    void pipTransitioningIndicesChanged(const kalmo::SlotIndexSet& indices);
    void outputRoutingChanged(const kalmo::OutputInputMap& routing);
    void thumbnailAspectModesChanged(const kalmo::AspectModeMap& modes);
    void inputCropsChanged(const kalmo::CropMap& crops);
    void faderGainsChanged(const kalmo::GainMap& gains);
    void thumbnailScaleChanged(double scale);
    void cutAudioFadeDurationChanged(double seconds);
    void frameRateChanged(kalmo::FrameRate rate);
    void dual4KOutputResolutionChanged(kalmo::Dual4KOutputResolution resolution);
    void pictureInPicturesChanged(const kalmo::PictureInPictureList& layout);
    void scenesChanged(const kalmo::SceneList& scenes);
    void outputContentModesChanged(const kalmo::ContentModeMap& modes);
    void multiviewerConfigsChanged(const kalmo::MultiviewerMap& configs);
    void activeSceneIDChanged(const kalmo::OptionalId& id);
    void programKeyingChanged(const kalmo::OptionalKey& key);
    void dskInputIDsChanged(const kalmo::DskInputList& ids);
    void dskTimerEnabledChanged(const kalmo::DskFlagList& flags);
    void outputBusSelectionsChanged(const kalmo::BusSelectionMap& selections);
    void outputNDIEnabledChanged(const kalmo::OutputFlagMap& flags);
    void outputOMTEnabledChanged(const kalmo::OutputFlagMap& flags);
    void ndiUseHXChanged(bool enabled);

private:
    // A media file started for a take that waits for its first frame.
    struct PendingPreroll {
        QUuid inputID;
        std::optional<double> duration;
        double deadline = 0;
        bool fromSceneRecall = false;
        TimerHandle timer;
    };
    // An animated PIP change waiting for media that comes into its slots.
    struct PendingPipTransition {
        PictureInPictureList target;
        std::set<std::size_t> changedSlots;  // the slots the caller meant to change
        std::vector<QUuid> mediaIDs;
        double deadline = 0;
        double duration = 0;
        TimerHandle timer;
    };
    // The file a T-bar move brings to Program. Its sound joins Program at the audio
    // hand-over, as a network source's does, and is as it was before the move below it;
    // a file the move started (from its in-point, silent) goes back to where it stood,
    // paused, when the move is aborted.
    struct ManualIncomingMedia {
        QUuid inputID;
        std::weak_ptr<MediaFileInput> media;
        float volumeBefore = 0;
        std::optional<double> startedFrom;
        bool wasLeaving = false;  // an earlier take was fading it out
    };
    // The file a T-bar move takes off Program: heard until the audio hand-over, silent
    // after it (unless a PIP slot shows it), as before the move when the T-bar goes back.
    struct ManualOutgoingMedia {
        QUuid inputID;
        std::weak_ptr<MediaFileInput> media;
        float volumeBefore = 0;
    };
    struct SmoothingTables {
        GainMap applied;
        TimeMap lastUpdate;
    };

    // Plain stores with their signal, for the fields only the operations write.
    void setLastTransitionDuration(double v);
    void setTransitionOutgoingInputID(const OptionalId& v);
    void setTransitionStartTime(const OptionalTime& v);
    void setManualTransitionProgressValue(const OptionalTime& v);
    void setPipTransitionOutgoingSnapshot(const OptionalPictureInPictureList& v);
    void setPipTransitionStartTime(const OptionalTime& v);
    void setPipTransitionDuration(double v);
    void setPipTransitioningIndices(const SlotIndexSet& v);
    void setActiveSceneID(const OptionalId& v);
    void setProgramKeying(const OptionalKey& v);

    // Hooks run after the store.
    void programDidChange(const OptionalId& previous);
    void canvasModeDidChange(CanvasMode previous);
    void pictureInPicturesDidChange(const PictureInPictureList& old);
    void audioOutputDeviceChanged(const std::optional<AudioDeviceInfo>& device);

    // Takes.
    enum class TakeOrigin { operatorTake, sceneRecall };
    void takeTo(QUuid to, std::optional<double> duration, TakeOrigin origin);
    void performTake(QUuid to, std::optional<double> duration, bool mediaPrepared,
                     bool clearsSceneLook);
    void beginManualTransition(QUuid incoming);
    void endManualTransition(bool completed);
    // A take in the middle of a T-bar move ends the move, before Program changes.
    void endManualTransitionByTake();
    // Removing one of a T-bar move's inputs ends the move on the other, at once, with
    // its sound full everywhere; the T-bar then waits for the bottom.
    void endManualTransitionWithout(const QUuid& removed);
    // A timed fade (a Fade, a scene's fade) is under way, and `id` is one of its two
    // inputs: the one it brings in (Program) or the one it takes off.
    bool isInputOfRunningFade(const QUuid& id) const;
    // Removing one of a timed fade's two inputs ends the fade on the other, at once, as
    // a T-bar move that loses one does: that input on Program, shown whole, its sound at
    // full level everywhere (a fade-out of it stopped), so the files, the stream, the
    // network outputs, the monitor and the speakers show and play the same input.
    void endFadeWithout(const QUuid& removed);
    // Program has this input and no move runs: a take of it changes nothing.
    bool isOnProgramAlready(const QUuid& id) const;
    // The incoming file of a T-bar move, while it is still the input it was.
    std::shared_ptr<MediaFileInput> manualIncomingMedia() const;
    // Its sound on Program (at its fader gain, none when muted) or as before the move.
    void handOverManualIncomingMedia(bool onIncoming);
    // The outgoing file's sound: off after the hand-over, as before the move below it.
    void handOverManualOutgoingMedia(bool onIncoming);
    // The sound of an input a take leaves: faded out over the fade (a cut's short fade
    // for a cut), a file a switched-on slot shows excepted; its gain entry fades with it
    // or, on a cut, goes.
    void fadeOutLeavingSound(QUuid inputID, std::optional<double> duration);
    // The steps of a take for a file coming to Program: one that is not playing is cued to
    // its in-point before Program changes, then gets its volume and device and starts.
    void cueIncomingMedia(MediaFileInput& media, bool wasPlaying);
    void startIncomingMedia(MediaFileInput& media, bool muted, bool wasPlaying);
    void checkPreroll(bool withinCall);
    // Drops a pending pre-roll; its file is paused unless it is on air by then.
    std::optional<QUuid> cancelPreroll();
    void pauseUnlessOnAir(const std::optional<QUuid>& inputID);

    // Media files that are not media.
    void watchMediaFailure(const InputRef& input);
    void replaceFailedMedia(const QUuid& id);

    // PIP slots.
    std::vector<QUuid> incomingMediaInputIDs(const PictureInPictureList& from,
                                             const PictureInPictureList& to) const;
    void startPIPMedia(const QUuid& inputID);
    void checkPIPTransition(std::uint64_t token);
    void commitPIPTransition(const PictureInPictureList& target,
                             const std::set<std::size_t>& changedSlots, double duration);
    void finishPIPTransition(double duration);
    std::optional<double> recentPIPTransitionDuration() const;
    bool isOnAirElsewhere(const QUuid& id, const PictureInPictureList& layout,
                          std::size_t excludedSlot) const;
    // On Program, in a switched-on slot, or about to be.
    bool isOnAir(const QUuid& id) const;
    bool isAboutToBeOnAir(const QUuid& id) const;
    void pauseMediaIfOffAir(const QUuid& id);

    // Reference rewriting of replace and remove.
    void rewriteReferencesInPending(const QUuid& from, const OptionalId& to);
    void rewriteSmoothing(const QUuid& from, const OptionalId& to);

    Scheduler& scheduler_;
    Settings& settings_;

    InputList inputs_;
    // The inputs by identity, kept with the list, so finding one never walks the strip.
    QHash<QUuid, InputRef> inputIndex_;
    AudioContributorList contributors_;
    std::weak_ptr<MusicPlaylist> musicPlaylist_;
    OptionalId previewInputID_;
    OptionalId programInputID_;
    double defaultFadeDuration_ = 2.0;
    bool pipMixEnabled_ = false;
    OptionalIndex pipMixArmedIndex_;
    double lastTransitionDuration_ = 0.0;
    OptionalId transitionOutgoingInputID_;
    OptionalTime transitionStartTime_;
    OptionalTime manualTransitionProgress_;
    std::shared_ptr<LiveAudioSource> manualScrubOutgoingAudio_;
    std::shared_ptr<LiveAudioSource> manualScrubIncomingAudio_;
    bool manualScrubAudioIsOnIncoming_ = false;
    // A move has ended (committed at the top, or ended by a take) and the T-bar has not
    // been back at the bottom since: it begins no move until it has.
    bool tbarAwaitsBottom_ = false;
    std::optional<ManualIncomingMedia> manualIncomingMedia_;
    std::optional<ManualOutgoingMedia> manualOutgoingMedia_;
    OptionalPictureInPictureList pipTransitionOutgoingSnapshot_;
    OptionalTime pipTransitionStartTime_;
    double pipTransitionDuration_ = 0.0;
    SlotIndexSet pipTransitioningIndices_;
    OutputInputMap outputRouting_;
    AspectModeMap thumbnailAspectModes_;
    CropMap inputCrops_;
    GainMap faderGains_;
    double thumbnailScale_ = 1.0;
    double cutAudioFadeDuration_ = 0.3;
    CanvasMode canvasMode_ = CanvasMode::hd;
    FrameRate frameRate_ = FrameRate::p25;
    Dual4KOutputResolution dual4KOutputResolution_ = Dual4KOutputResolution::standard4K;
    PictureInPictureList pictureInPictures_;
    SceneList scenes_;
    ContentModeMap outputContentModes_;
    MultiviewerMap multiviewerConfigs_;
    OptionalId activeSceneID_;
    OptionalKey programKeying_;
    std::unique_ptr<BackgroundLoopPlayer> backgroundLoop_;
    DskInputList dskInputIDs_{std::nullopt, std::nullopt};
    DskFlagList dskTimerEnabled_{false, false};
    std::weak_ptr<CountdownTimer> countdownTimer_;
    BusSelectionMap outputBusSelections_;
    OutputFlagMap outputNDIEnabled_;
    OutputFlagMap outputOMTEnabled_;
    bool ndiUseHX_ = false;
    std::shared_ptr<AudioRouter> audioRouter_;
    std::shared_ptr<TransitionCompositor> compositor_;
    std::shared_ptr<void> audioDeviceSubscription_;

    // The fader gains as the mixing threads read them, and each caller's smoothing.
    mutable std::mutex gainMutex_;
    GainMap gainTargets_;
    std::array<SmoothingTables, audioConsumerCount> smoothing_;

    std::optional<PendingPreroll> preroll_;
    std::map<std::uint64_t, PendingPipTransition> pendingPip_;
    std::uint64_t nextPipToken_ = 1;
};

} // namespace kalmo
