#include "record/RecordingManager.h"

#include "core/CompositionMoment.h"
#include "core/ConnectionToken.h"
#include "core/FramePool.h"
#include "core/Log.h"
#include "core/SerialQueue.h"
#include "core/StoppableWorker.h"
#include "mixer/MixerState.h"
#include "model/FrameRate.h"
#include "record/ChannelWriter.h"
#include "record/EncoderThreadPlan.h"
#include "record/RecordingClock.h"
#include "record/RecordingJournal.h"
#include "render/FrameGeometry.h"
#include "render/OutputGeometry.h"
#include "render/PixelBuffers.h"
#include "render/ProgramImage.h"
#include "render/SharedPictures.h"
#include "sources/ArrivedFrameSource.h"
#include "sources/RecordableAudioSource.h"

#include <QDir>
#include <QFileInfo>
#include <chrono>
#include <cmath>

namespace kalmo {

namespace {
const QLoggingCategory& category() { return logCategory("RecordingManager"); }
} // namespace

const QString RecordingManager::nothingToRecordText =
    QStringLiteral("Nothing to record: Record Program is off and no armed input has a picture");

RecordingManager::RecordingManager(Scheduler& scheduler, Settings& store, std::unique_ptr<RecordingTicker> ticker,
                                   QObject* parent)
    : QObject(parent),
      scheduler_(scheduler),
      settings_(std::make_unique<RecordingSettings>(store)),
      ticker_(ticker ? std::move(ticker) : std::make_unique<RecordingClock>(scheduler)),
      life_(std::make_shared<Life>()),
      pictures_(std::make_shared<SharedPictures>(scheduler)),
      isoRenderQueue_(std::make_unique<SerialQueue>("com.mervaloft.kalmo.recording.iso-render")) {
    life_->self = this;
    connect(settings_.get(), &RecordingSettings::isoEnabledInputIDsChanged, this, [this] { keepArmedPicturesReady(); });
    connect(settings_.get(), &RecordingSettings::recordProgramEnabledChanged, this, [this] { keepArmedPicturesReady(); });
}

RecordingManager::~RecordingManager() {
    if (const auto pool = programPicturePool_.lock()) pool->reserve(0);
    life_->self = nullptr;
    // The start-up repair posts nothing from now on, and stops at its next safe point;
    // it is waited for last, within its limit.
    if (repairHandOver_) {
        std::lock_guard lock(repairHandOver_->mutex);
        repairHandOver_->open = false;
        repairHandOver_->changed.notify_all();
    }
    if (repair_) repair_->requestStop();
    ticker_->stop();
    elapsedTimer_.cancel();
    levelTimer_.cancel();
    if (isRecording_) endRecording();
    // The render queues run what they hold, then stop; their results find no manager.
    pictures_->drain();
    isoRenderQueue_.reset();
    // Every writer finishes its file as it goes (each waits for its thread).
    programRecorder_.reset();
    isoRecorders_.clear();
    finishing_.clear();
    // A repair held beyond the limit (inside a read of storage that does not answer) is
    // left to end by itself: it keeps what it uses, and the file it was at and those it
    // did not reach keep their markers for the next start.
    if (repair_) repair_->stop(repairStopLimit);
}

// ---- settings and arming ------------------------------------------------------------

void RecordingManager::toggleISO(const QUuid& inputID) {
    InputIDSet ids = settings_->isoEnabledInputIDs();
    if (!ids.erase(inputID)) ids.insert(inputID);
    settings_->setIsoEnabledInputIDs(ids);
}

std::size_t RecordingManager::picturesReadyForISO(FrameRate rate) {
    return static_cast<std::size_t>(ChannelWriter::maxQueuedFramesFor(frameDuration(rate))) +
           picturesHeldBesidesTheQueue;
}

std::size_t RecordingManager::picturesReadyForProgram(FrameRate rate, int width, int height) {
    // Program is rendered in BGRA, four bytes a pixel.
    const std::size_t frameBytes =
        static_cast<std::size_t>(std::max(0, width)) * static_cast<std::size_t>(std::max(0, height)) * 4;
    if (frameBytes == 0) return 0;
    // Never more than the file's queue can hold of them.
    return std::min(picturesReadyForISO(rate), std::max<std::size_t>(1, ChannelWriter::maxQueuedBytes / frameBytes));
}

void RecordingManager::keepArmedPicturesReady() {
    if (!mixer_) return;
    const InputIDSet armed = settings_->isoEnabledInputIDs();
    const std::size_t ready = picturesReadyForISO(mixer_->frameRate());
    for (const InputRef& input : mixer_->inputs())
        if (auto* arrivals = dynamic_cast<ArrivedFrameSource*>(input->base().get()))
            arrivals->keepPicturesReady(armed.count(input->id()) ? ready : 0);
    // Program's file fills from the render pool of its size while the encoders start:
    // with Record Program on, that pool keeps the file's queue of pictures ready too.
    std::shared_ptr<FramePool> pool;
    std::size_t programReady = 0;
    if (settings_->recordProgramEnabled()) {
        const RenderSize size = outputRenderSize(OutputBusSelection::program, std::nullopt, mixer_->canvasMode(),
                                                 mixer_->dual4KOutputResolution());
        programReady = picturesReadyForProgram(mixer_->frameRate(), size.width, size.height);
        if (programReady > 0) pool = pixelBufferPool(size.width, size.height);
    }
    if (const auto previous = programPicturePool_.lock(); previous && previous != pool) previous->reserve(0);
    if (pool) pool->reserve(programReady);
    programPicturePool_ = pool;
}

void RecordingManager::chooseFolder() {
    if (choosingFolder_) return;  // its answer serves whoever asked meanwhile
    if (!folderChooser_) {
        startWhenFolderChosen_ = false;
        return;
    }
    choosingFolder_ = true;
    const std::uint64_t request = ++folderRequest_;
    folderChooser_([life = std::weak_ptr<Life>(life_), request](std::optional<QString> folder) {
        if (auto l = life.lock(); l && l->self) l->self->folderAnswered(request, folder);
    });
}

void RecordingManager::folderAnswered(std::uint64_t request, const std::optional<QString>& folder) {
    if (!choosingFolder_ || request != folderRequest_) return;  // answered already
    choosingFolder_ = false;
    const bool start = std::exchange(startWhenFolderChosen_, false);
    if (!folder || folder->isEmpty()) return;
    settings_->storeFolder(*folder);
    if (start) startRecording();
}

void RecordingManager::attach(MixerState* mixer) {
    mixer_ = mixer;
    for (const auto& connection : mixerConnections_) disconnect(connection);
    mixerConnections_.clear();
    if (mixer) {
        const auto follow = [this] { keepArmedPicturesReady(); };
        mixerConnections_ = {connect(mixer, &ShowInputState::inputsChanged, this, follow),
                             connect(mixer, &MixerState::frameRateChanged, this, follow),
                             connect(mixer, &ShowInputState::canvasModeChanged, this, follow),
                             connect(mixer, &MixerState::dual4KOutputResolutionChanged, this, follow)};
        keepArmedPicturesReady();
    }
    if (levelTimer_) return;
    levelTimer_ = scheduler_.every(levelInterval, [life = std::weak_ptr<Life>(life_)] {
        if (auto l = life.lock(); l && l->self)
            l->self->levelMeter_.update(l->self->mixer_.data(), l->self->scheduler_.now());
    });
}

std::shared_ptr<void> RecordingManager::observe(std::function<void()> observer) {
    auto call = [observer] { observer(); };
    return holdConnections({
        connect(this, &RecordingManager::isRecordingChanged, this, call),
        connect(this, &RecordingManager::elapsedChanged, this, call),
        connect(this, &RecordingManager::failureChanged, this, call),
        connect(this, &RecordingManager::frameLossesChanged, this, call),
        connect(settings_.get(), &RecordingSettings::recordingFormatChanged, this, call),
        connect(settings_.get(), &RecordingSettings::recordProgramEnabledChanged, this, call),
    });
}

RemoteSubscription RecordingManager::observeState(std::function<void()> onChange) {
    auto call = [onChange] { onChange(); };
    return holdConnections({
        connect(this, &RecordingManager::isRecordingChanged, this, call),
        connect(settings_.get(), &RecordingSettings::recordProgramEnabledChanged, this, call),
    });
}

// ---- state --------------------------------------------------------------------------

void RecordingManager::setFailure(const QString& failure, const QString& list) {
    if (failure_ == failure && failureList_ == list) return;
    failure_ = failure;
    failureList_ = list;
    emit failureChanged(failure_);
}

void RecordingManager::setElapsed(double seconds) {
    elapsed_ = seconds;
    emit elapsedChanged(seconds);
}

void RecordingManager::setRecording(bool recording) {
    isRecording_ = recording;
    emit isRecordingChanged(recording);
}

double RecordingManager::clockNow() const { return scheduler_.now() - recordingStartTime_.value_or(scheduler_.now()); }

ChannelRecorder* RecordingManager::isoRecorder(const QUuid& inputID) const {
    const auto it = isoRecorders_.find(inputID);
    return it == isoRecorders_.end() ? nullptr : it->second.get();
}

QString RecordingManager::fileName(const QString& base, std::int64_t part) const {
    return RecordingFileNames::fileName(base, recordingStamp_, recordingSplitEnabledSnapshot_, part,
                                        recordingFileExtension(settings_->recordingFormat()));
}

std::shared_ptr<ChannelRecorder> RecordingManager::makeRecorder(const QString& base, bool expectsAudio,
                                                                std::int64_t part) {
    if (!recordingFolder_) return nullptr;
    ChannelRecorderSpec spec;
    const QString name = fileName(base, part);
    spec.path = QDir(*recordingFolder_).filePath(name);
    // The format is read afresh for every file: a new part takes the one selected now.
    spec.format = settings_->recordingFormat();
    spec.expectsAudio = expectsAudio;
    spec.videoBitRate = recordingVideoBitRate_;
    spec.frameDuration = recordingFrameDuration_;
    spec.journal = journal_;
    auto onEvent = [life = std::weak_ptr<Life>(life_), number = recordingNumber_, name](const ChannelWriterEvent& e) {
        if (auto l = life.lock(); l && l->self) l->self->writerEvent(number, name, e);
    };
    auto recorder = std::make_shared<ChannelRecorder>(std::move(spec), scheduler_, std::move(onEvent));
    // Program sound is mixed at one format, whether or not any has come yet.
    if (base == RecordingFileNames::programBaseName && expectsAudio)
        recorder->expectAudioFormat(RecordingAudioPath::programRate, RecordingAudioPath::programChannels);
    return recorder;
}

std::shared_ptr<ChannelRecorder> RecordingManager::makeISORecorder(MixerState& mixer, const ISOChannel& channel,
                                                                   std::int64_t part) {
    auto recorder = makeRecorder(channel.safeName, channel.expectsAudio, part);
    if (!recorder || !channel.expectsAudio) return recorder;
    // The input's sound as it comes now gives the file's sound track its format.
    if (const InputRef input = mixer.input(channel.inputID))
        if (auto* source = dynamic_cast<RecordableAudioSource*>(input->base().get()))
            if (const AudioBufferPtr latest = source->latestAudioBuffer())
                recorder->expectAudioFormat(latest->sampleRate(), latest->channelCount());
    return recorder;
}

// ---- start and stop -----------------------------------------------------------------

void RecordingManager::startRecording() {
    if (isRecording_ || terminating_) return;
    MixerState* mixer = mixer_.data();
    if (!mixer) return;
    const std::optional<QString> folder = settings_->recordingFolderURL();
    if (!folder) {
        // The start goes on once the operator has chosen a folder.
        startWhenFolderChosen_ = true;
        chooseFolder();
        return;
    }

    reapWriters();
    ++recordingNumber_;
    recordingFolder_ = folder;
    recordingStamp_ = RecordingFileNames::stamp(QDateTime::currentDateTime());
    recordingSplitEnabledSnapshot_ = settings_->recordSplitEnabled();
    recordingSplitSecondsSnapshot_ = static_cast<double>(settings_->splitMinutesInForce()) * 60.0;
    currentRecordingPart_ = 1;
    recordingVideoBitRate_ = recordingBitRate(mixer->canvasMode(), mixer->dual4KOutputResolution(),
                                              settings_->recordingBitrateTier());
    recordingFrameRateHz_ = framesPerSecond(mixer->frameRate());
    recordingFrameDuration_ = frameDuration(mixer->frameRate());

    std::vector<ISOCandidate> strip;
    for (const InputRef& input : mixer->inputs())
        strip.push_back({input->id(), input->base()->name(), input->base()->kind(),
                         dynamic_cast<RecordableAudioSource*>(input->base().get()) != nullptr});
    activeISOChannels_ = RecordingFileNames::isoChannels(strip, settings_->isoEnabledInputIDs(),
                                                         settings_->recordProgramEnabled());
    programRecorder_ = settings_->recordProgramEnabled()
                           ? makeRecorder(RecordingFileNames::programBaseName, true, 1)
                           : nullptr;
    isoRecorders_.clear();
    nextProgramRecorder_.reset();
    nextISORecorders_.clear();
    for (const ISOChannel& channel : activeISOChannels_)
        if (auto recorder = makeISORecorder(*mixer, channel, 1)) isoRecorders_[channel.inputID] = std::move(recorder);

    if (!programRecorder_ && isoRecorders_.empty()) {
        qCInfo(category()).noquote() << QStringLiteral(
            "startRecording: aborted — Record Program is off and no ISO is armed, which would write zero files");
        recordingFolder_.reset();
        activeISOChannels_.clear();
        setFailure(nothingToRecordText);
        return;
    }

    encoderShare_ = EncoderThreadPlan::reserve((programRecorder_ ? 1 : 0) + static_cast<int>(isoRecorders_.size()));
    // Network inputs keep every picture they receive for their ISO files.
    keptArrivals_.clear();
    arrivalSlots_.clear();
    picturesAtStart_.clear();
    for (const auto& [id, recorder] : isoRecorders_)
        if (const InputRef input = mixer->input(id))
            if (auto* arrivals = dynamic_cast<ArrivedFrameSource*>(input->base().get())) {
                arrivals->keepArrivedFrames(true);
                keptArrivals_.push_back(input->base());
                if (FramePtr shown = currentFrame(*input)) picturesAtStart_[id] = std::move(shown);
            }
    RecordingAudioPath::discardBuffered(*mixer);
    audio_.reset();
    // The files' time begins on the clock's beat, where the live pictures are composed.
    recordingStartTime_ = ticker_->beatNearest(scheduler_.now(), 1.0 / recordingFrameRateHz_);
    frameIndex_ = 0;
    lastProgramPixelBuffer_.reset();
    lastISOPixelBuffers_.clear();
    isoRenderedSources_.clear();
    programSlots_ = {};
    isoSlots_.clear();
    isoFramesInFlight_.clear();
    isRenderingProgramFrame_ = false;
    // Every file counts from the recording's first period.
    programLosses_ = FrameLossCounter();
    isoLosses_.clear();
    for (const auto& [id, recorder] : isoRecorders_) isoLosses_.emplace(id, FrameLossCounter());
    isoFileNames_.clear();
    for (const ISOChannel& channel : activeISOChannels_)
        if (isoRecorders_.count(channel.inputID)) isoFileNames_.emplace_back(channel.inputID, channel.safeName);
    lossSpellLastLoss_.reset();
    if (frameLosses_.total() != 0 || !frameLossesByFile_.empty()) {
        frameLosses_ = {};
        frameLossesByFile_.clear();
        emit frameLossesChanged(frameLosses_);
    }
    setFailure({});
    qCInfo(category()).noquote() << QStringLiteral("startRecording: expectsAudio=true, frameRate=%1, "
                                                   "isoEnabledInputIDs=%2")
                                        .arg(labelOf(mixer->frameRate()))
                                        .arg(settings_->isoEnabledInputIDs().size());
    setElapsed(0);
    setRecording(true);

    std::weak_ptr<Life> life = life_;
    ticker_->start(1.0 / recordingFrameRateHz_, [life] {
        if (auto l = life.lock(); l && l->self) l->self->captureTick();
    });
    const double start = *recordingStartTime_;
    elapsedTimer_ = scheduler_.every(elapsedInterval, [life, start] {
        if (auto l = life.lock(); l && l->self) l->self->setElapsed(l->self->scheduler_.now() - start);
    });
}

RecordingManager::SoundPastTheEnd RecordingManager::flushAudio(double clock) {
    SoundPastTheEnd past;
    if (programRecorder_)
        if (auto block = audio_.takeProgram(clock, true))
            past.program =
                appendSound(*programRecorder_, *block, soundDelayBehindBeat(recordingFrameDuration_.seconds()), clock);
    for (auto& [id, recorder] : isoRecorders_)
        if (auto block = audio_.takeISO(id, clock, true))
            if (auto tail = appendSound(*recorder, *block, soundLaterThanPlayed(id), clock)) past.iso[id] = *tail;
    return past;
}

double RecordingManager::soundLaterThanPlayed(const QUuid& isoID) const {
    if (const auto placer = arrivalSlots_.find(isoID); placer != arrivalSlots_.end()) return placer->second.soundLater();
    return soundDelayBehindBeat(recordingFrameDuration_.seconds());
}

void RecordingManager::appendTickSound(ChannelRecorder& recorder, const std::optional<TimedAudioMix::Block>& block,
                                       bool mixBegun, double later, double clock) const {
    if (block)
        appendSound(recorder, *block, later);
    else if (!mixBegun)
        recorder.appendSilenceUntil(RecordingAudioPath::givenOutBy(clock) + later);
}

std::optional<TimedAudioMix::Block> RecordingManager::appendSound(ChannelRecorder& recorder,
                                                                  const TimedAudioMix::Block& block, double later,
                                                                  std::optional<double> end) const {
    const double rate = block.buffer->sampleRate();
    const std::int64_t position = block.position + std::llround(later * rate);
    const int frames = block.buffer->frameCount();
    // The file ends at `end`: what played in its last moments, put later, lies past it.
    const std::int64_t keep = end ? std::llround(*end * rate) - position : frames;
    if (keep >= frames) {
        recorder.appendAudio(block.buffer, position);
        return std::nullopt;
    }
    const int kept = static_cast<int>(std::max<std::int64_t>(0, keep));
    if (kept > 0)
        if (AudioBufferPtr head = block.buffer->slice(0, kept)) recorder.appendAudio(head, position);
    AudioBufferPtr tail = block.buffer->slice(kept, frames - kept);
    if (!tail) return std::nullopt;
    return TimedAudioMix::Block{tail, position + kept};
}

void RecordingManager::keepWriter(std::shared_ptr<ChannelWriter> writer) {
    if (writer) finishing_.push_back(std::move(writer));
}

void RecordingManager::reapWriters() {
    std::erase_if(finishing_, [](const auto& w) { return w->isFinished(); });
}

void RecordingManager::endRecording() {
    ticker_->stop();
    elapsedTimer_.cancel();
    flushAudio(clockNow());
    // The files owe every period that began at least half a period before Stop: a last
    // tick that came after it, or a last picture that went in a period late, leaves the
    // last of them empty.
    const auto lastPeriod = static_cast<std::int64_t>(std::floor(clockNow() * recordingFrameRateHz_ - 0.5));
    appendRenderedUpTo(lastPeriod);
    if (programRecorder_) programLosses_.finish(lastPeriod);
    for (auto& [id, counter] : isoLosses_) counter.finish(lastPeriod);
    updateFrameLosses(true);
    reportFilesWithoutPictures(lastPeriod);
    if (programRecorder_) keepWriter(programRecorder_->finish());
    for (auto& [id, recorder] : isoRecorders_) keepWriter(recorder->finish());
    // A next part opened ahead got no picture: its writer removes its empty file.
    if (nextProgramRecorder_) keepWriter(nextProgramRecorder_->finish());
    for (auto& [id, recorder] : nextISORecorders_)
        if (recorder) keepWriter(recorder->finish());
    nextProgramRecorder_.reset();
    nextISORecorders_.clear();
    encoderShare_.reset();
    for (const auto& kept : keptArrivals_)
        if (const auto source = kept.lock())
            if (auto* arrivals = dynamic_cast<ArrivedFrameSource*>(source.get())) arrivals->keepArrivedFrames(false);
    keptArrivals_.clear();
    picturesAtStart_.clear();
}

void RecordingManager::reportFilesWithoutPictures(std::int64_t lastPeriod) {
    // A part that Stop came to before any of its periods was owed holds nothing, rightly:
    // the parts before it hold the pictures.
    if (currentRecordingPart_ > 1 && lastPeriod < firstPeriodOfPart(currentRecordingPart_)) return;
    QStringList unwritten;
    if (programRecorder_ && !programRecorder_->hasFrames())
        unwritten << QFileInfo(programRecorder_->spec().path).fileName();
    for (const auto& [id, recorder] : isoRecorders_)
        if (!recorder->hasFrames()) unwritten << QFileInfo(recorder->spec().path).fileName();
    if (unwritten.isEmpty()) return;
    for (const QString& name : unwritten)
        qCWarning(category()).noquote() << QStringLiteral("%1 was not written: no picture reached it before the recording ended").arg(name);
    const QString more = unwritten.size() > 1 ? QStringLiteral(" (and %1 more)").arg(unwritten.size() - 1) : QString();
    setFailure(QStringLiteral("“%1”%2 was not written: no picture reached it before Stop").arg(unwritten.front(), more));
}

void RecordingManager::updateFrameLosses(bool ending) {
    FrameLosses losses = programLosses_.lossesSoFar();
    for (const auto& [id, counter] : isoLosses_) losses += counter.lossesSoFar();
    audio_.countSoundBreaks(losses);
    std::vector<FileFrameLosses> byFile;
    if (const FrameLosses program = programLosses_.lossesSoFar(); program.total() > 0)
        byFile.push_back({RecordingFileNames::programBaseName, program});
    for (const auto& [id, name] : isoFileNames_)
        if (const auto it = isoLosses_.find(id); it != isoLosses_.end())
            if (const FrameLosses iso = it->second.lossesSoFar(); iso.total() > 0) byFile.push_back({name, iso});
    const bool wasLosing = lossSpellLastLoss_.has_value();
    const double now = scheduler_.now();
    if (losses.total() > frameLosses_.total()) {
        if (!lossSpellLastLoss_) {
            lossSpellStart_ = frameLosses_;
            qCWarning(category()).noquote()
                << QStringLiteral("losing frames — periods without a new picture in the files: %1")
                       .arg(losses.since(lossSpellStart_).causesText());
        }
        lossSpellLastLoss_ = now;
    }
    if (lossSpellLastLoss_ && (ending || now - *lossSpellLastLoss_ >= lossSpellQuietSeconds)) {
        // Pictures that came in late can make up for every period counted in the spell.
        const FrameLosses spell = losses.since(lossSpellStart_);
        qCWarning(category()).noquote()
            << (spell.total() > 0 ? QStringLiteral("stopped losing frames: %1 frame(s) lost in that spell (%2)")
                                        .arg(spell.total())
                                        .arg(spell.causesText())
                                  : QStringLiteral("stopped losing frames: none lost in that spell, late pictures "
                                                   "filled the periods"));
        lossSpellLastLoss_.reset();
    }
    if (losses == frameLosses_ && byFile == frameLossesByFile_ && wasLosing == lossSpellLastLoss_.has_value())
        return;
    frameLosses_ = losses;
    frameLossesByFile_ = std::move(byFile);
    emit frameLossesChanged(frameLosses_);
}

void RecordingManager::stopRecording() {
    if (!isRecording_) return;
    endRecording();
    programRecorder_.reset();
    isoRecorders_.clear();
    activeISOChannels_.clear();
    recordingFolder_.reset();
    lastProgramPixelBuffer_.reset();
    lastISOPixelBuffers_.clear();
    isoRenderedSources_.clear();
    recordingStartTime_.reset();
    // The files finish on their writers' threads; nothing here waits for them (quit
    // does, with the show still running).
    setElapsed(0);
    setRecording(false);
}

void RecordingManager::finishForTermination() {
    terminating_ = true;
    // A quit does not wait for the start-up repair: what it has not finished keeps its
    // marker for the next start.
    if (repair_) repair_->requestStop();
    if (isRecording_) {
        endRecording();
        setRecording(false);
    }
}

std::size_t RecordingManager::unfinishedFileCount() {
    reapWriters();
    return finishing_.size();
}

void RecordingManager::abandonUnfinishedFiles() {
    if (unfinishedFileCount() == 0) return;
    qCCritical(category()).noquote()
        << QStringLiteral("finishForTermination: %1 file(s) still being written after %2 s — leaving them")
               .arg(finishing_.size())
               .arg(quitWaitSeconds);
    // What they leave unfinished stays in fragments, playable, and its journal marker
    // has the next start finish it.
    for (const auto& writer : finishing_) writer->abandon();
    finishing_.clear();
}

bool RecordingManager::waitForWriters(double seconds) {
    // Real time: the writers' threads do not run on the scheduler's clock.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    bool all = true;
    for (const auto& writer : finishing_) {
        const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (!writer->waitUntilFinished(std::max(0.0, left))) all = false;
    }
    reapWriters();
    return all;
}

void RecordingManager::waitForRenders() {
    pictures_->drain();
    isoRenderQueue_->drain();
}

void RecordingManager::setSharedPictures(std::shared_ptr<SharedPictures> pictures) {
    if (pictures) pictures_ = std::move(pictures);
}

void RecordingManager::waitUntilWritten() {
    waitForRenders();
    constexpr double limit = 30.0;
    if (programRecorder_ && programRecorder_->writer()) programRecorder_->writer()->waitUntilIdle(limit);
    for (const auto& [id, recorder] : isoRecorders_)
        if (recorder->writer()) recorder->writer()->waitUntilIdle(limit);
}

void RecordingManager::writerEvent(std::uint64_t recording, const QString& name, const ChannelWriterEvent& event) {
    switch (event.kind) {
    case ChannelWriterEvent::Kind::opened:
        qCInfo(category()).noquote() << QStringLiteral("writing %1").arg(event.text);
        return;
    case ChannelWriterEvent::Kind::finished:
        reapWriters();
        if (!event.completed) {
            const QString reason = event.diskFull ? QStringLiteral("the disk is full") : event.error;
            qCCritical(category()).noquote() << QStringLiteral("%1 could not be finished: %2").arg(name, reason);
            // A failure already shown for this file says more than its end does.
            if (!failure_.contains(name)) setFailure(QStringLiteral("“%1” could not be finished: %2").arg(name, reason));
        } else if (!event.keptInFragments.isEmpty()) {
            qCCritical(category()).noquote()
                << QStringLiteral("%1 stays in fragments: %2").arg(name, event.keptInFragments);
            setFailure(QStringLiteral("“%1” stays in fragments (it plays, but not every editor opens it): %2")
                           .arg(name, event.keptInFragments));
        }
        return;
    case ChannelWriterEvent::Kind::failed: break;
    case ChannelWriterEvent::Kind::flowing: return;  // sent by streams only
    }
    qCCritical(category()).noquote() << QStringLiteral("%1 failed: %2").arg(name, event.text);
    const QString reason = event.diskFull ? QStringLiteral("the disk is full") : event.text;
    if (recording == recordingNumber_ && isRecording_) {
        stopRecording();
        setFailure(QStringLiteral("Recording stopped — “%1” could not be written: %2").arg(name, reason));
    } else {
        setFailure(QStringLiteral("“%1” could not be written: %2").arg(name, reason));
    }
}

void RecordingManager::repairUnfinishedFiles() {
    // After a quit nothing starts (what an earlier run left waits for the next start).
    if (!journal_ || repair_ || terminating_) return;
    repairHandOver_ = std::make_shared<RepairHandOver>();
    auto repair = [journal = journal_, scheduler = &scheduler_, life = std::weak_ptr<Life>(life_),
                   handOver = repairHandOver_](std::stop_token stop) {
        // The files are read and written, each logged, and the notice composed here, off
        // the main thread; it gets only the notice and a bounded list, however many
        // files there were.
        const std::vector<RecordingJournal::Repaired> repaired = journal->repairAll(stop);
        RecordingJournal::Notice notice = RecordingJournal::notice(repaired);
        if (notice.isEmpty() || stop.stop_requested()) return;
        // Only while the manager is there, and with it the scheduler.
        std::unique_lock lock(handOver->mutex);
        if (!handOver->open) return;
        scheduler->post([life, handOver, notice = std::move(notice)] {
            auto l = life.lock();
            if (!l || !l->self) return;
            l->self->setFailure(notice.text, notice.list);
            std::lock_guard told(handOver->mutex);
            handOver->told = true;
            handOver->changed.notify_all();
        });
        // What was said is forgotten once the operator has it; a quit before that leaves
        // it to be said at the next start.
        if (!handOver->changed.wait(lock, stop, [&] { return handOver->told || !handOver->open; }) || !handOver->told)
            return;
        lock.unlock();
        journal->forgetTold(repaired);
    };
    repair_ = std::make_unique<StoppableWorker>("kalmo.recRepair", "RecordingManager",
                                                QStringLiteral("the start-up repair of unfinished recordings"),
                                                std::move(repair));
}

// ---- the clock ----------------------------------------------------------------------

void RecordingManager::captureTick() {
    MixerState* mixer = mixer_.data();
    if (!mixer || !recordingStartTime_ || !isRecording_) return;
    const double clock = clockNow();

    if (recordingSplitEnabledSnapshot_) {
        const double nextRoll = static_cast<double>(currentRecordingPart_) * recordingSplitSecondsSnapshot_;
        if (clock >= nextRoll - openNextPartAheadSeconds) openNextPart(*mixer);
        const auto due = static_cast<std::int64_t>(std::floor(clock / recordingSplitSecondsSnapshot_)) + 1;
        if (currentRecordingPart_ < due) rollRecordingFiles();
    }

    frameIndex_ = std::max(frameIndex_ + 1, static_cast<std::int64_t>(std::floor(clock * recordingFrameRateHz_)));

    std::vector<QUuid> isoIDs;
    for (const auto& [id, recorder] : isoRecorders_) isoIDs.push_back(id);
    // Program sound is gathered only for a Program file: nothing else would take it.
    audio_.gather(*mixer, scheduler_.now(), clock, isoIDs, programRecorder_ != nullptr);

    if (programRecorder_) feedProgram(*mixer, clock);
    {
        // An ISO picture shows its input as it stood at the tick's beat, as Program does.
        const CompositionMoment moment(ticker_->beatNearest(scheduler_.now(), 1.0 / recordingFrameRateHz_));
        for (const auto& [id, recorder] : isoRecorders_) feedISO(*mixer, id, recorder, clock);
    }
    updateFrameLosses();
    reapWriters();
}

void RecordingManager::feedProgram(MixerState& mixer, double clock) {
    if (!isRenderingProgramFrame_) {
        const RenderSize size = outputRenderSize(OutputBusSelection::program, std::nullopt, mixer.canvasMode(),
                                                 mixer.dual4KOutputResolution());
        // Program as the network outputs and the stream show it: composed once for all.
        auto deliver = [scheduler = &scheduler_, recording = recordingNumber_,
                        life = std::weak_ptr<Life>(life_)](const SharedPictures::Picture& made) {
            scheduler->post([life, recording, made] {
                auto l = life.lock();
                if (!l || !l->self) return;
                RecordingManager& self = *l->self;
                self.isRenderingProgramFrame_ = false;
                // A render of a recording that stopped is dropped; one that a roll
                // overtook goes to the new part, which it belongs to by its time.
                if (made.frame && self.programRecorder_ && self.recordingNumber_ == recording &&
                    self.recordingStartTime_) {
                    self.lastProgramPixelBuffer_ = made.frame;
                    self.programSlots_.arrived(self.shownAt(made.composedAt - *self.recordingStartTime_));
                }
            });
        };
        const SharedPictures::Ask ask = pictures_->request(
            "program", size.width, size.height, recordingFrameDuration_.seconds(),
            [&]() -> SharedPictures::Rasterizer {
                ProgramFrame frame = renderProgramFrame(mixer, size);
                return [image = std::move(frame.image), size] {
                    return renderToPixelBuffer(image, size.width, size.height);
                };
            },
            deliver);
        isRenderingProgramFrame_ = ask.answer != SharedPictures::Answer::nothing;
        if (ask.picture) deliver(*ask.picture);
    }
    // Once sound reached the mix the file need not wait for it: it is on its way.
    if (const auto format = audio_.programFormat()) programRecorder_->expectAudioFormat(format->first, format->second);
    // A new picture goes in once; a period without one counts as lost.
    const std::optional<std::int64_t> slot = lastProgramPixelBuffer_ ? programSlots_.next(frameIndex_) : std::nullopt;
    if (!slot)
        programLosses_.missed(FrameLossCause::renderLate);
    else
        appendPicture(*programRecorder_, programLosses_, lastProgramPixelBuffer_, *slot);
    appendTickSound(*programRecorder_, audio_.takeProgram(clock), audio_.programFormat().has_value(),
                    soundDelayBehindBeat(recordingFrameDuration_.seconds()), clock);
}

void RecordingManager::feedISO(MixerState& mixer, const QUuid& id, const std::shared_ptr<ChannelRecorder>& recorder,
                               double clock) {
    PictureSlots& isoSlots = isoSlots_[id];
    const InputRef input = mixer.input(id);
    if (!input) {
        isoLosses_[id].missed(FrameLossCause::sourceSentNone);  // the input left the show
        return;
    }
    if (const auto format = audio_.isoFormat(id)) recorder->expectAudioFormat(format->first, format->second);
    IsoPicture picture = renderISOImage(*input, mixer);
    FrameLossCounter& losses = isoLosses_[id];
    auto* arrivals = dynamic_cast<ArrivedFrameSource*>(input->base().get());
    if (arrivals) {
        std::vector<ArrivedFrameSource::Arrived> arrived = arrivals->takeArrivedFrames();
        // The picture shown at Record belongs to the file's first tick only, not to a
        // placement by arrival that begins later (an input whose crop is taken off).
        auto atStart = picturesAtStart_.extract(id);
        if (!picture.image) {
            // A network source: every picture it sent, once, by its arrival.
            const auto [entry, fresh] = arrivalSlots_.try_emplace(id, recordingFrameRateHz_);
            ArrivalSlots& placer = entry->second;
            if (fresh && atStart) placer.arrived(std::move(atStart.mapped()), 0.0);
            for (auto& a : arrived) placer.arrived(std::move(a.frame), a.arrival - *recordingStartTime_);
            const auto ready = placer.take(frameIndex_);
            if (ready.empty()) losses.missed(FrameLossCause::sourceSentNone);
            for (const auto& [frame, period] : ready) appendPicture(*recorder, losses, frame, period);
            appendTickSound(*recorder, audio_.takeISO(id, clock), audio_.isoFormat(id).has_value(),
                            soundLaterThanPlayed(id), clock);
            return;
        }
    }
    // What goes in the file this period: a new picture, or why there is none.
    std::optional<std::pair<FramePtr, std::int64_t>> picked;
    FrameLossCause missing = FrameLossCause::renderLate;
    if (!picture.image) {
        // Uncropped: the input's own picture as it is, each new one once.
        FramePtr frame = currentFrame(*input);
        FramePtr& last = lastISOPixelBuffers_[id];
        if (frame && frame != last) {
            last = frame;
            isoSlots.arrived(shownAt(clock));
            if (const auto slot = isoSlots.next(frameIndex_)) picked = {std::move(frame), *slot};
        } else {
            missing = FrameLossCause::sourceSentNone;
        }
    } else {
        // Cropped: each new frame of the input is rendered once; the same frame again is
        // a period the source sent nothing for, not a new picture.
        auto& renderedFrom = isoRenderedSources_[id];
        if (picture.source == renderedFrom.first && picture.crop == renderedFrom.second) {
            missing = FrameLossCause::sourceSentNone;
        } else if (!isoFramesInFlight_.count(id)) {
            renderedFrom = {picture.source, picture.crop};
            isoFramesInFlight_.insert(id);
            isoRenderQueue_->async([scheduler = &scheduler_, image = std::move(*picture.image), w = picture.width,
                                    h = picture.height, id, recording = recordingNumber_, composedAt = shownAt(clock),
                                    life = std::weak_ptr<Life>(life_)] {
                FramePtr rendered = renderToPixelBuffer(image, w, h);
                scheduler->post([life, id, recording, rendered, composedAt] {
                    auto l = life.lock();
                    if (!l || !l->self) return;
                    RecordingManager& self = *l->self;
                    self.isoFramesInFlight_.erase(id);
                    const auto it = self.isoRecorders_.find(id);
                    if (rendered && it != self.isoRecorders_.end() && self.recordingNumber_ == recording) {
                        self.lastISOPixelBuffers_[id] = rendered;
                        self.isoSlots_[id].arrived(composedAt);
                    }
                });
            });
        }
        if (const auto it = lastISOPixelBuffers_.find(id); it != lastISOPixelBuffers_.end())
            if (const auto slot = isoSlots.next(frameIndex_)) picked = {it->second, *slot};
    }
    if (!picked)
        losses.missed(missing);
    else
        appendPicture(*recorder, losses, picked->first, picked->second);
    // A cropped picture goes in a tick after its period, once rendered: when the source
    // sent nothing new for this tick's period, that period gets no picture either.
    if (picked && picked->second < frameIndex_ && missing == FrameLossCause::sourceSentNone)
        losses.missed(FrameLossCause::sourceSentNone);
    appendTickSound(*recorder, audio_.takeISO(id, clock), audio_.isoFormat(id).has_value(), soundLaterThanPlayed(id),
                    clock);
}

void RecordingManager::appendPicture(ChannelRecorder& recorder, FrameLossCounter& losses, const FramePtr& frame,
                                     std::int64_t period) {
    if (recorder.appendVideo(frame, recordingFrameDuration_ * period))
        losses.written(period);
    else
        losses.missed(FrameLossCause::encoderBehind);
}

std::int64_t RecordingManager::shownAt(double clock) const {
    return std::llround(clock * recordingFrameRateHz_);
}

void RecordingManager::dropNextPartOfAnotherFormat() {
    const RecordingFormat format = settings_->recordingFormat();
    if (nextProgramRecorder_ && nextProgramRecorder_->spec().format != format) {
        keepWriter(nextProgramRecorder_->finish());
        nextProgramRecorder_.reset();
    }
    for (auto it = nextISORecorders_.begin(); it != nextISORecorders_.end();) {
        if (it->second && it->second->spec().format != format) {
            keepWriter(it->second->finish());
            it = nextISORecorders_.erase(it);
        } else {
            ++it;
        }
    }
}

void RecordingManager::openNextPart(MixerState& mixer) {
    const std::int64_t part = currentRecordingPart_ + 1;
    // A format chosen since the next part was opened is the one it takes.
    dropNextPartOfAnotherFormat();
    if (programRecorder_) {
        if (!nextProgramRecorder_) nextProgramRecorder_ = makeRecorder(RecordingFileNames::programBaseName, true, part);
        if (const auto& size = programRecorder_->videoSize(); nextProgramRecorder_ && size)
            nextProgramRecorder_->openAhead(size->first, size->second);
    }
    for (const ISOChannel& channel : activeISOChannels_) {
        const auto current = isoRecorders_.find(channel.inputID);
        if (current == isoRecorders_.end()) continue;
        auto [it, made] = nextISORecorders_.try_emplace(channel.inputID);
        if (made) {
            it->second = makeISORecorder(mixer, channel, part);
            if (const auto& format = current->second->audioFormat(); it->second && format)
                it->second->expectAudioFormat(format->first, format->second);
        }
        if (const auto& size = current->second->videoSize(); it->second && size)
            it->second->openAhead(size->first, size->second);
    }
}

std::int64_t RecordingManager::firstPeriodOfPart(std::int64_t part) const {
    return std::llround(static_cast<double>(part - 1) * recordingSplitSecondsSnapshot_ * recordingFrameRateHz_);
}

void RecordingManager::appendRenderedUpTo(std::int64_t lastPeriod) {
    const auto due = [lastPeriod](const PictureSlots& placed) {
        return placed.pending() && *placed.pending() <= lastPeriod;
    };
    if (programRecorder_ && lastProgramPixelBuffer_ && due(programSlots_))
        if (const auto slot = programSlots_.next(lastPeriod))
            appendPicture(*programRecorder_, programLosses_, lastProgramPixelBuffer_, *slot);
    // Cropped ISO pictures are rendered a tick ahead of going in too.
    for (const auto& [id, recorder] : isoRecorders_) {
        const auto placed = isoSlots_.find(id);
        const auto picture = lastISOPixelBuffers_.find(id);
        if (placed == isoSlots_.end() || picture == lastISOPixelBuffers_.end() || !due(placed->second)) continue;
        if (const auto slot = placed->second.next(lastPeriod))
            appendPicture(*recorder, isoLosses_[id], picture->second, *slot);
    }
}

void RecordingManager::rollRecordingFiles() {
    // A picture of the part's last period, rendered a tick ago, belongs to it, not to the
    // next part (whose timeline would begin a period early).
    appendRenderedUpTo(firstPeriodOfPart(currentRecordingPart_ + 1) - 1);
    SoundPastTheEnd past = flushAudio(clockNow());
    ++currentRecordingPart_;
    qCInfo(category()).noquote() << QStringLiteral("rollRecordingFiles: starting part %1").arg(currentRecordingPart_);
    // Every file of the part rolls on the same tick; the next part's files were opened
    // ahead, and the last picture stays, so no period goes without one.
    dropNextPartOfAnotherFormat();
    if (programRecorder_) {
        auto next = nextProgramRecorder_ ? std::move(nextProgramRecorder_)
                                         : makeRecorder(RecordingFileNames::programBaseName, true, currentRecordingPart_);
        std::swap(next, programRecorder_);
        keepWriter(next->finish());
        // The sound that lies past the old part's end begins the new one.
        if (past.program) programRecorder_->appendAudio(past.program->buffer, past.program->position);
    }
    MixerState* mixer = mixer_.data();
    for (const ISOChannel& channel : activeISOChannels_) {
        const auto it = isoRecorders_.find(channel.inputID);
        if (it == isoRecorders_.end()) continue;
        std::shared_ptr<ChannelRecorder> old = it->second;
        std::shared_ptr<ChannelRecorder> next;
        if (const auto ahead = nextISORecorders_.find(channel.inputID); ahead != nextISORecorders_.end())
            next = std::move(ahead->second);
        else if (mixer)
            next = makeISORecorder(*mixer, channel, currentRecordingPart_);
        if (next) {
            if (const auto tail = past.iso.find(channel.inputID); tail != past.iso.end())
                next->appendAudio(tail->second.buffer, tail->second.position);
            it->second = std::move(next);
        } else {
            isoRecorders_.erase(it);
        }
        keepWriter(old->finish());
    }
    nextProgramRecorder_.reset();
    nextISORecorders_.clear();
}

} // namespace kalmo
