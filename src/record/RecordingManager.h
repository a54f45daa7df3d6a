#pragma once

#include "control/RemoteRecorder.h"
#include "core/Frame.h"
#include "core/MediaTime.h"
#include "core/Scheduler.h"
#include "model/FrameRate.h"
#include "model/InputCrop.h"
#include "record/ArrivalSlots.h"
#include "record/ChannelRecorder.h"
#include "record/FrameLossCounter.h"
#include "record/PictureSlots.h"
#include "record/RecordingAudioLevelMeter.h"
#include "record/RecordingAudioPath.h"
#include "record/RecordingFileNames.h"
#include "record/RecordingSettings.h"
#include "record/RecordingTicker.h"
#include "record/Recorder.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace kalmo {

class FramePool;
class InputSource;
class MixerState;
class RecordingJournal;
class SerialQueue;
class SharedPictures;
class StoppableWorker;

// Records Program and every input armed for ISO recording into separate movie files,
// all in one folder under one date stamp, optionally split into parts that roll over
// together. Holds the recording settings, arms inputs for ISO, asks for the folder,
// runs the recording clock (one tick per frame period of the frame rate in force at
// the start: the newest rendered Program picture, each ISO input's picture and the
// sound gathered since the previous tick), keeps the recorded-audio level meter
// running, and finishes every file on stop, split and quit. A file that fails (it
// cannot be made, a write fails, the disk is full, it was deleted) stops the recording
// and says why; frames the files cannot keep up with are counted and reported once per
// spell. Everything runs on the main thread; Program's pictures come from the pictures
// shared with the network outputs and the stream (SharedPictures), the ISO pictures are
// rasterised on one render queue, at most one render per channel in flight, and files
// are written and finished on one thread each: the main thread never waits for a writer.
class RecordingManager : public QObject, public Recorder, public RemoteRecorder {
    Q_OBJECT
public:
    static constexpr double elapsedInterval = 0.5;
    static constexpr double levelInterval = RecordingAudioLevelMeter::period;
    // How long quitting waits for every file still being written.
    static constexpr double quitWaitSeconds = 10.0;
    // How long the manager's end waits for the start-up repair, asked to stop, before it
    // leaves it to end by itself (a read of storage that does not answer holds it).
    static constexpr std::chrono::milliseconds repairStopLimit{2000};
    // The next part's files open this long before a split, so that the roll finds
    // their encoders warm.
    static constexpr double openNextPartAheadSeconds = 3.0;
    // A spell of lost frames ends when none was lost for this long.
    static constexpr double lossSpellQuietSeconds = 1.0;
    static const QString nothingToRecordText;

    // The folder panel's answer: the chosen folder, or nothing when the operator cancelled.
    using FolderAnswer = std::function<void(std::optional<QString>)>;
    // Opens the folder panel and returns at once, so that the show and its control
    // surfaces run on while the panel is up; calls the answer once, when the operator
    // has answered.
    using FolderChooser = std::function<void(FolderAnswer)>;

    // Without a ticker the recording clock runs on its own thread.
    RecordingManager(Scheduler& scheduler, Settings& store, std::unique_ptr<RecordingTicker> ticker = nullptr,
                     QObject* parent = nullptr);
    ~RecordingManager() override;

    // ---- settings and arming ---------------------------------------------------------
    RecordingSettings& settings() { return *settings_; }
    const RecordingSettings& settings() const { return *settings_; }
    void toggleISO(const QUuid& inputID);
    void setFolderChooser(FolderChooser chooser) { folderChooser_ = std::move(chooser); }
    // Opens the folder panel, unless it is up already; a folder chosen there is used and
    // remembered. A start asked for while no folder is known waits for the panel's
    // answer: it goes on with the folder chosen, and a cancel starts nothing.
    void chooseFolder();
    // The folder panel is up, waiting for the operator.
    bool isChoosingFolder() const { return choosingFolder_; }

    // Keeps the mixer (weakly) and starts the level meter once.
    void attach(MixerState* mixer);
    // Pictures a network input armed for ISO keeps ready: what its file's queue holds
    // at most, and what the show holds of it besides (the newest, its views, the
    // placement by arrival).
    static std::size_t picturesReadyForISO(FrameRate rate);
    // The same for Program's file at width x height, within what its queue can hold.
    static std::size_t picturesReadyForProgram(FrameRate rate, int width, int height);
    static constexpr std::size_t picturesHeldBesidesTheQueue = 6;
    // Notes every file while it is written, so that what a crash leaves unfinished is
    // finished by repairUnfinishedFiles() at the next start.
    void setJournal(std::shared_ptr<const RecordingJournal> journal) { journal_ = std::move(journal); }
    // Finishes, off the main thread, the files an earlier run left unfinished, then
    // says once which (log, and the line under the record button). A quit
    // (finishForTermination(), or the manager's end) stops it at the next safe point;
    // what it did not finish is finished at the next start. The manager's end waits for
    // it within repairStopLimit only. Once per manager.
    void repairUnfinishedFiles();
    // Program's picture comes from the pictures shared with the network outputs and the
    // stream (without this the manager composes its own).
    void setSharedPictures(std::shared_ptr<SharedPictures> pictures);
    RecordingAudioLevelMeter& audioLevelMeter() { return levelMeter_; }

    // ---- Recorder / RemoteRecorder ------------------------------------------------------
    bool isRecording() const override { return isRecording_; }
    double elapsed() const override { return elapsed_; }
    RecordingFormat recordingFormat() const override { return settings_->recordingFormat(); }
    bool recordProgramEnabled() const override { return settings_->recordProgramEnabled(); }
    QString startFailure() const override { return failure_; }
    QString startFailureList() const override { return failureList_; }
    FrameLosses frameLosses() const override { return frameLosses_; }
    std::vector<FileFrameLosses> frameLossesByFile() const override { return frameLossesByFile_; }
    bool isLosingFrames() const override { return lossSpellLastLoss_.has_value(); }
    void startRecording() override;
    void stopRecording() override;
    std::shared_ptr<void> observe(std::function<void()> observer) override;
    void setRecordProgramEnabled(bool enabled) override { settings_->setRecordProgramEnabled(enabled); }
    RemoteSubscription observeState(std::function<void()> onChange) override;

    // The quit path: ends the recording and asks every open file to finish, without
    // waiting for the writers (the application keeps the show running meanwhile, see
    // unfinishedFileCount()). No recording starts afterwards.
    void finishForTermination();
    // Files still being finished (those done are let go first).
    std::size_t unfinishedFileCount();
    // Quit cannot wait any longer: the files still being finished are left to their
    // threads, which end on their own (the next start finishes what they leave).
    void abandonUnfinishedFiles();

    // One tick of the recording clock.
    void captureTick();

    // ---- the running recording (read by tests and the windows) ---------------------------
    std::int64_t frameIndex() const { return frameIndex_; }
    // Seconds on the recording's clock: since the beat it started on.
    double clockNow() const;
    std::int64_t currentRecordingPart() const { return currentRecordingPart_; }
    // The length of the running recording's parts, fixed at its start (the setter is
    // for tests and benchmarks, which cannot wait a minute for a part).
    double recordingSplitSeconds() const { return recordingSplitSecondsSnapshot_; }
    void setRecordingSplitSecondsForTesting(double seconds) { recordingSplitSecondsSnapshot_ = seconds; }
    std::int64_t recordingVideoBitRate() const { return recordingVideoBitRate_; }
    double recordingFrameRateHz() const { return recordingFrameRateHz_; }
    MediaTime recordingFrameDuration() const { return recordingFrameDuration_; }
    const QString& recordingStamp() const { return recordingStamp_; }
    const std::optional<QString>& recordingFolder() const { return recordingFolder_; }
    const std::vector<ISOChannel>& activeISOChannels() const { return activeISOChannels_; }
    ChannelRecorder* programRecorder() const { return programRecorder_.get(); }
    ChannelRecorder* isoRecorder(const QUuid& inputID) const;
    const RecordingAudioPath& audioPath() const { return audio_; }
    // The name a file of this recording gets (before any numbering of a taken name).
    QString fileName(const QString& base, std::int64_t part) const;
    // Waits until the shared pictures and the ISO render queue have run what was handed
    // to them (their results reach the main thread through the scheduler).
    void waitForRenders();
    // Waits until the renders and the writers of the open files have caught up.
    void waitUntilWritten();
    // Waits for the files being finished, at most `seconds`; true when all are.
    bool waitForWriters(double seconds);
    // Writers still finishing their files.
    std::size_t finishingWriterCount() const { return finishing_.size(); }

signals:
    void isRecordingChanged(bool recording);
    void elapsedChanged(double seconds);
    // The reason under the record button changed.
    void failureChanged(const QString& failure);
    // The frames lost so far, or whether a spell of losses runs, changed.
    void frameLossesChanged(const kalmo::FrameLosses& losses);

private:
    struct Life {
        RecordingManager* self = nullptr;
    };
    // The start-up repair's way to the scheduler: the manager closes it at its end, and a
    // repair it leaves running posts nothing from then on (the scheduler may be gone).
    struct RepairHandOver {
        std::mutex mutex;
        std::condition_variable_any changed;
        bool open = true;
        bool told = false;  // the notice is on the screen
    };

    std::shared_ptr<ChannelRecorder> makeRecorder(const QString& base, bool expectsAudio, std::int64_t part);
    // The recorder of an ISO channel, told the format of its input's sound when known.
    std::shared_ptr<ChannelRecorder> makeISORecorder(MixerState& mixer, const ISOChannel& channel, std::int64_t part);
    // Opens the files of the next part ahead of its roll.
    void openNextPart(MixerState& mixer);
    // Lets go of next-part files opened in a format that is no longer chosen.
    void dropNextPartOfAnotherFormat();
    void rollRecordingFiles();
    // The rendered pictures of periods up to `lastPeriod` that wait for the next tick to
    // go in: a file that ends with that period (at a roll or Stop) takes them now.
    void appendRenderedUpTo(std::int64_t lastPeriod);
    // The recording's period at which split part `part` begins.
    std::int64_t firstPeriodOfPart(std::int64_t part) const;
    void feedProgram(MixerState& mixer, double clock);
    void feedISO(MixerState& mixer, const QUuid& id, const std::shared_ptr<ChannelRecorder>& recorder, double clock);
    // Sound played past a file's last moment (put later than it played), for the next
    // part of a split recording: Program's, and each ISO input's.
    struct SoundPastTheEnd {
        std::optional<TimedAudioMix::Block> program;
        std::map<QUuid, TimedAudioMix::Block> iso;
    };
    // Hands every file the sound gathered up to `clock`; what lies past it is returned.
    SoundPastTheEnd flushAudio(double clock);
    // Hands a file its sound, `later` seconds later than it played: half a period
    // (soundDelayBehindBeat) beside pictures composed on the recording's beat; beside a
    // network source's pictures, which go in from the period after they arrived, as long
    // as they typically wait for it (ArrivalSlots::soundLater). With `end` (the file's
    // last moment) the sound past it is not handed over but returned, placed.
    std::optional<TimedAudioMix::Block> appendSound(ChannelRecorder& recorder, const TimedAudioMix::Block& block,
                                                    double later, std::optional<double> end = std::nullopt) const;
    // A tick's sound for a file: what its mix gave out (`block`), handed over `later`
    // seconds later than it played; while the mix has not begun (no sound came yet),
    // silence as far as the mix would have given sound out by `clock`, so that the
    // file's sound track keeps as close to its pictures on the disk as sound does.
    void appendTickSound(ChannelRecorder& recorder, const std::optional<TimedAudioMix::Block>& block, bool mixBegun,
                         double later, double clock) const;
    double soundLaterThanPlayed(const QUuid& isoID) const;
    // Appends a channel's picture for `period` and counts it, or counts the period lost
    // when the file's encoder cannot take it.
    void appendPicture(ChannelRecorder& recorder, FrameLossCounter& losses, const FramePtr& frame,
                       std::int64_t period);
    // The frame period nearest to the clock reading `clock`.
    std::int64_t shownAt(double clock) const;
    // Ends the running recording: the clock stops, the last sound is written and every
    // file is handed to its writer to finish (kept in finishing_).
    void endRecording();
    void keepWriter(std::shared_ptr<ChannelWriter> writer);
    void reapWriters();
    void writerEvent(std::uint64_t recording, const QString& name, const ChannelWriterEvent& event);
    // The line under the record button after a stop that left a file unwritten, when
    // the files owed a period up to `lastPeriod`.
    void reportFilesWithoutPictures(std::int64_t lastPeriod);
    void setFailure(const QString& failure, const QString& list = {});
    void setElapsed(double seconds);
    void setRecording(bool recording);
    // Adds up the frames the files lost, starts and ends the spells of losses.
    void updateFrameLosses(bool ending = false);
    // Network inputs armed for ISO keep a recording's first second of pictures ready,
    // and so does Program's render pool with Record Program on; the others let theirs go.
    void keepArmedPicturesReady();
    // The folder panel's answer to the request numbered `request`.
    void folderAnswered(std::uint64_t request, const std::optional<QString>& folder);
    // The render pool that keeps Program's pictures ready, while one does.
    std::weak_ptr<FramePool> programPicturePool_;

    Scheduler& scheduler_;
    std::unique_ptr<RecordingSettings> settings_;
    std::unique_ptr<RecordingTicker> ticker_;
    FolderChooser folderChooser_;
    bool choosingFolder_ = false;
    std::uint64_t folderRequest_ = 0;
    bool startWhenFolderChosen_ = false;
    QPointer<MixerState> mixer_;
    std::vector<QMetaObject::Connection> mixerConnections_;
    RecordingAudioLevelMeter levelMeter_;
    RecordingAudioPath audio_;
    std::shared_ptr<Life> life_;

    bool isRecording_ = false;
    bool terminating_ = false;
    double elapsed_ = 0;
    // The periods each channel's files got no new picture for, over all parts, and
    // their sum as shown.
    FrameLossCounter programLosses_;
    std::map<QUuid, FrameLossCounter> isoLosses_;
    FrameLosses frameLosses_;
    std::vector<FileFrameLosses> frameLossesByFile_;
    // The ISO files' base names, in the order of the strip, for the losses by file.
    std::vector<std::pair<QUuid, QString>> isoFileNames_;
    std::optional<double> lossSpellLastLoss_;
    FrameLosses lossSpellStart_;  // the losses before the spell
    QString failure_;
    QString failureList_;
    TimerHandle elapsedTimer_;
    TimerHandle levelTimer_;

    std::shared_ptr<const RecordingJournal> journal_;
    std::shared_ptr<RepairHandOver> repairHandOver_;
    std::unique_ptr<StoppableWorker> repair_;
    std::shared_ptr<ChannelRecorder> programRecorder_;
    std::map<QUuid, std::shared_ptr<ChannelRecorder>> isoRecorders_;
    // The next part's files, opened ahead of the roll.
    std::shared_ptr<ChannelRecorder> nextProgramRecorder_;
    std::map<QUuid, std::shared_ptr<ChannelRecorder>> nextISORecorders_;
    std::vector<std::shared_ptr<ChannelWriter>> finishing_;
    // The running recording's files in the encoders' thread plan.
    std::shared_ptr<void> encoderShare_;
    std::optional<double> recordingStartTime_;
    std::uint64_t recordingNumber_ = 0;
    std::int64_t frameIndex_ = 0;
    double recordingFrameRateHz_ = 25;
    MediaTime recordingFrameDuration_{1, 25};
    std::int64_t recordingVideoBitRate_ = 0;
    std::optional<QString> recordingFolder_;
    QString recordingStamp_;
    bool recordingSplitEnabledSnapshot_ = false;
    double recordingSplitSecondsSnapshot_ = 0;
    std::int64_t currentRecordingPart_ = 1;
    std::vector<ISOChannel> activeISOChannels_;

    std::shared_ptr<SharedPictures> pictures_;
    std::unique_ptr<SerialQueue> isoRenderQueue_;
    bool isRenderingProgramFrame_ = false;
    FramePtr lastProgramPixelBuffer_;
    std::set<QUuid> isoFramesInFlight_;
    std::map<QUuid, FramePtr> lastISOPixelBuffers_;
    // The input frame and crop each cropped ISO picture was last rendered from.
    std::map<QUuid, std::pair<FramePtr, InputCrop>> isoRenderedSources_;
    // Where each channel's pictures go on its file's timeline.
    PictureSlots programSlots_;
    std::map<QUuid, PictureSlots> isoSlots_;
    // Network inputs: every picture each sends, by its arrival.
    std::map<QUuid, ArrivalSlots> arrivalSlots_;
    std::vector<std::weak_ptr<InputSource>> keptArrivals_;
    // The picture each of them showed when the recording started: its file's first
    // period, as on Program, until a newer one arrives.
    std::map<QUuid, FramePtr> picturesAtStart_;
};

} // namespace kalmo
