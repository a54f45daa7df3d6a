/*
 * Carries one live stream from the start request to its end: it gets the key, opens a transport
 * and feeds it on a clock. A start puts the status at connecting; the transport's published note
 * starts the clock, whose ticks send sound and ask the shared pictures for Program, and its
 * flowing note makes the status live. A failure stops the clock and stays on show until stop()
 * clears it. Callbacks that may come late hold a weak Life and act only while its self pointer is
 * set; notes and pictures must also belong to the transport still in transport_.
 */
#include "record/RTMPStreamManager.h"

#include "core/ConnectionToken.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "mixer/MixerState.h"
#include "platform/SecretStore.h"
#include "record/FfmpegRTMPTransport.h"
#include "record/RecordingClock.h"
#include "record/StreamBacklog.h"
#include "render/PixelBuffers.h"
#include "render/ProgramImage.h"
#include "render/SharedPictures.h"

#include <QStringDecoder>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace kalmo {

namespace {
const QLoggingCategory& category() { return logCategory("RTMPStream"); }

const QString keyService = QString::fromLatin1(StreamSettings::keyService);
const QString keyAccount = QString::fromLatin1(StreamSettings::keyAccount);

// The stored bytes as text; none when they are not valid UTF-8 or empty.
std::optional<QString> keyFromBytes(const std::optional<QByteArray>& bytes) {
    if (!bytes || bytes->isEmpty()) return std::nullopt;
    // Stateless makes a sequence cut off at the end of the bytes an error, instead of holding it
    // back for a next piece that will not come.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decode(*bytes);
    // The decoder runs when its result is turned into a QString, so the error can be asked for
    // only after that.
    if (decode.hasError()) return std::nullopt;
    return text;
}

// What react() makes of a status code: error fails the stream with the record's own text, end
// fails it with a fixed text if it was connecting or live, and none leaves it at the log line.
enum class Reaction { none, error, end };

// Codes are compared whole and an unlisted one has no effect. Progress is not read from codes
// either: it comes through the published and flowing handlers.
Reaction connectionReaction(const QString& code) {
    if (code == QLatin1String("NetConnection.Connect.Failed") || code == QLatin1String("NetConnection.Connect.Rejected") ||
        code == QLatin1String("NetConnection.Connect.AppShutdown") ||
        code == QLatin1String("NetConnection.Connect.InvalidApp"))
        return Reaction::error;
    if (code == QLatin1String("NetConnection.Connect.Closed")) return Reaction::end;
    return Reaction::none;
}

// The same sorting for notes about the stream itself. NetStream.Publish.Start, for one, falls
// through to none.
Reaction streamReaction(const QString& code) {
    if (code == QLatin1String("NetStream.Publish.BadName") || code == QLatin1String("NetStream.Connect.Failed") ||
        code == QLatin1String("NetStream.Connect.Rejected"))
        return Reaction::error;
    if (code == QLatin1String("NetStream.Unpublish.Success") || code == QLatin1String("NetStream.Connect.Closed"))
        return Reaction::end;
    return Reaction::none;
}
} // namespace

const QString RTMPStreamManager::noServerURLText =
    QStringLiteral("No server URL: enter it in the stream settings and press Start");
const QString RTMPStreamManager::noStreamKeyText =
    QStringLiteral("No stream key is stored: enter it in the stream settings and press Start");
const QString RTMPStreamManager::keyringLockedText =
    QStringLiteral("The keyring stayed locked, so the stored stream key could not be read");
// loadStreamKey() puts the store's failure text in place of %1.
const QString RTMPStreamManager::keyringFailedText = QStringLiteral("The keyring could not be read (%1)");

// An empty factory gets FFmpeg transports and a missing ticker a RecordingClock, while a null key
// store stays null: keys then last for the run only. The scheduler and the settings store are held
// by reference and must outlive the manager.
RTMPStreamManager::RTMPStreamManager(Scheduler& scheduler, Settings& store, SecretStore* keyStore,
                                     RTMPTransportFactory transports, std::unique_ptr<RecordingTicker> ticker,
                                     QObject* parent)
    : QObject(parent),
      scheduler_(scheduler),
      store_(store),
      keyStore_(keyStore),
      transports_(std::move(transports)),
      ticker_(ticker ? std::move(ticker)
                     : std::make_unique<RecordingClock>(scheduler, "com.mervaloft.kalmo.rtmp.clock")),
      pictures_(std::make_shared<SharedPictures>(scheduler)),
      life_(std::make_shared<Life>()),
      settings_(StreamSettings::defaultPreset()),
      audio_(AudioConsumer::stream) {
    // Callbacks lock their weak Life and test self before they touch the manager, so this must be
    // set before any of them is handed out.
    life_->self = this;
    if (!transports_)
        transports_ = [scheduler = &scheduler_] { return std::make_shared<FfmpegRTMPTransport>(*scheduler); };
    // Without a store no key can be kept beyond this run, so the flag starts false and no signal
    // is sent for it.
    if (!keyStore_) keySaved_ = false;
}

RTMPStreamManager::~RTMPStreamManager() {
    // Cleared before anything else is torn down: a tick, key answer or picture that arrives during
    // the steps below finds no manager and returns.
    life_->self = nullptr;
    ticker_->stop();
    elapsedTimer_.cancel();
    QObject::disconnect(frameRateConnection_);
    pictures_->drain();
    // Transports still sending are cut off; quitting stops the stream properly first.
    transport_.reset();
    // Lets go of the streams that were stopped but had not yet reported their connection closed.
    closing_.clear();
}

// May be null: publishing then starts no clock, and a tick that finds no mixer does nothing.
void RTMPStreamManager::setMixer(MixerState* mixer) { mixer_ = mixer; }

// The observer is called after each of the three signals without being told which, and not at the
// time of registering, so it has to read the state itself.
std::shared_ptr<void> RTMPStreamManager::observe(std::function<void()> observer) {
    auto call = [observer] { observer(); };
    return holdConnections({
        connect(this, &RTMPStreamManager::statusChanged, this, call),
        connect(this, &RTMPStreamManager::elapsedChanged, this, call),
        connect(this, &RTMPStreamManager::frameLossesChanged, this, call),
    });
}

RemoteSubscription RTMPStreamManager::observeStatus(std::function<void()> onChange) {
    auto call = [onChange] { onChange(); };
    return holdConnection(connect(this, &RTMPStreamManager::statusChanged, this, call));
}

void RTMPStreamManager::setStatus(StreamStatus status) {
    // An equal status is dropped here, so callers may set it freely. The new one is stored before
    // the signal, and a slot that reads it back sees the new state.
    if (status_ == status) return;
    status_ = std::move(status);
    emit statusChanged();
}

// Tells notes of the running stream from those of an earlier one. stop() moves the transport out
// of transport_, so its later notes fail this test; a transport already destroyed fails the lock.
bool RTMPStreamManager::isCurrent(const std::weak_ptr<RTMPTransport>& transport) const {
    const auto t = transport.lock();
    return t && t == transport_;
}

// ---- the stream key -------------------------------------------------------------------

void RTMPStreamManager::loadStreamKey(std::function<void(const KeyLoad&)> answer) {
    // A key kept for this run is newer than anything the store holds.
    if (auto kept = runKeys_.find(keyService, keyAccount)) return answer({keyFromBytes(kept), {}});
    // Neither key nor failure is given, which the caller reports as no stored key rather than as a
    // keyring problem.
    if (!keyStore_) return answer({});
    keyStore_->find(keyService, keyAccount,
                    [life = std::weak_ptr<Life>(life_), answer = std::move(answer)](const SecretStore::Answer& found) {
                        auto l = life.lock();
                        // Once the manager is gone the answer is not passed on at all, which is
                        // why callers may capture it by a plain pointer.
                        if (!l || !l->self) return;
                        KeyLoad load;
                        // A value that is missing, empty or not UTF-8 ends as done without a key
                        // and without a failure; locked and failed set a failure text instead.
                        switch (found.outcome) {
                        case SecretStore::Answer::Outcome::done: load.key = keyFromBytes(found.value); break;
                        case SecretStore::Answer::Outcome::locked: load.failure = keyringLockedText; break;
                        case SecretStore::Answer::Outcome::failed:
                            load.failure = keyringFailedText.arg(found.failure);
                            break;
                        }
                        if (!load.failure.isEmpty())
                            qCWarning(category()).noquote() << QStringLiteral("key: %1").arg(load.failure);
                        answer(load);
                    });
}

void RTMPStreamManager::saveStreamKey(const QString& key) {
    const QByteArray bytes = key.toUtf8();
    // Kept for this run until the store says it keeps the key, and where it cannot;
    // never in a file.
    runKeys_.replace(keyService, keyAccount, bytes);
    // With no store to ask, the outcome is known at once: a key that is not empty counts as
    // unsaved.
    if (!keyStore_) return setKeySaved(key.isEmpty());
    // Numbers the saves so that only the newest one's answer acts. If key A is save 1 and key B
    // save 2, the answer to save 1 finds keySaves_ at 2 and returns, leaving the run's copy of B
    // in place.
    const std::uint64_t save = ++keySaves_;
    keyStore_->replace(keyService, keyAccount, bytes,
                       [life = std::weak_ptr<Life>(life_), save, key](const SecretStore::Answer& answer) {
                           auto l = life.lock();
                           if (!l || !l->self || l->self->keySaves_ != save) return;
                           RTMPStreamManager& self = *l->self;
                           const bool stored = answer.outcome == SecretStore::Answer::Outcome::done;
                           if (stored) {
                               // The store holds the key now, so the copy kept for this run is
                               // replaced with nothing.
                               self.runKeys_.replace(keyService, keyAccount, {});
                           } else {
                               const QString why = answer.outcome == SecretStore::Answer::Outcome::locked
                                                       ? QStringLiteral("the keyring stayed locked")
                                                       : withoutStreamKey(answer.failure, key);
                               // A failure text from the store passes through withoutStreamKey()
                               // first, because this line goes to the log.
                               qCWarning(category()).noquote()
                                   << QStringLiteral("key: not saved (%1); kept until Kalmo quits").arg(why);
                           }
                           // An empty key counts as saved whatever the store answered.
                           self.setKeySaved(stored || key.isEmpty());
                       });
}

void RTMPStreamManager::setKeySaved(bool saved) {
    if (saved == keySaved_) return;
    keySaved_ = saved;
    emit streamKeySavedChanged(saved);
}

// ---- start and stop ---------------------------------------------------------------------

bool RTMPStreamManager::ignoresStart() {
    // The order of the tests matters: waiting for the keyring is also a connecting state, so it
    // must be asked about before plain connecting to give the right reason.
    QString why;
    if (terminating_)
        why = QStringLiteral("Kalmo is quitting");
    else if (status_.state == StreamStatus::State::connecting && status_.waitsForKeyring)
        why = QStringLiteral("the stream is waiting for the keyring");
    else if (status_.state == StreamStatus::State::connecting)
        why = QStringLiteral("the stream is already connecting");
    else if (status_.state == StreamStatus::State::live)
        why = QStringLiteral("the stream is already live");
    else if (status_.state == StreamStatus::State::error)
        // The failure stays on show until the operator stops, which clears it.
        why = QStringLiteral("the stream has failed (%1); stop it first").arg(status_.errorMessage);
    // No branch applied, as when the stream is idle: the start may go on.
    if (why.isEmpty()) return false;
    qCWarning(category()).noquote() << QStringLiteral("start: not started: %1").arg(why);
    return true;
}

// Unlike an ignored start, a refused one changes the status. It becomes error, and ignoresStart()
// then turns further starts away until stop().
void RTMPStreamManager::refuseStart(const QString& why) {
    qCWarning(category()).noquote() << QStringLiteral("start: not started: %1").arg(why);
    setStatus({StreamStatus::State::error, why});
}

void RTMPStreamManager::start(const QString& url, const QString& streamKey, const StreamSettings& settings) {
    if (ignoresStart()) return;
    // Comes after the test above, so that an ignored start does not wipe the loss counts of the
    // stream that is running.
    forgetFrameLosses();
    if (url.isEmpty()) return refuseStart(noServerURLText);
    if (streamKey.isEmpty()) return refuseStart(noStreamKeyText);
    beginStart(url, streamKey, settings);
}

void RTMPStreamManager::beginStart(const QString& url, const QString& streamKey, const StreamSettings& settings) {
    // Drops earlier streams that have closed by now; one still closing keeps its place in closing_
    // and does not hold up this start.
    reapClosing();
    settings_ = settings;
    // Set before the transport can report anything, since fail() and react() use it to take the
    // key out of messages.
    streamKey_ = streamKey;
    keyMask_ = std::make_shared<FfmpegSecretMask>(streamKey);
    published_ = false;
    // The status must be connecting before the transport starts: didPublish() and didGoLive()
    // ignore notes in any other state.
    setStatus({StreamStatus::State::connecting, {}});

    transport_ = transports_();
    // The handlers are handed to the transport itself, so they hold it weakly; a strong pointer
    // would make a cycle that keeps it alive.
    std::weak_ptr<RTMPTransport> sent = transport_;
    std::weak_ptr<Life> life = life_;
    // Wraps a handler so that it runs only while the manager exists and this transport is still
    // the current one. A note from a stream stopped in the meantime therefore cannot change the
    // status of the next.
    const auto forThis = [life, sent](auto act) {
        return [life, sent, act](const auto&... args) {
            auto l = life.lock();
            if (!l || !l->self || !l->self->isCurrent(sent)) return;
            act(*l->self, args...);
        };
    };
    RTMPTransport::Handlers handlers;
    handlers.connectionStatus =
        forThis([](RTMPStreamManager& m, const RTMPStatusRecord& r) { m.handleConnectionStatus(r); });
    handlers.streamStatus = forThis([](RTMPStreamManager& m, const RTMPStatusRecord& r) { m.handleStreamStatus(r); });
    handlers.published = forThis([](RTMPStreamManager& m) { m.didPublish(); });
    handlers.flowing = forThis([](RTMPStreamManager& m) { m.didGoLive(); });
    handlers.startFailed = forThis([](RTMPStreamManager& m, const QString& message) { m.startFailed(message); });

    RTMPPublishRequest request;
    request.url = url;
    request.streamKey = streamKey;
    request.settings = settings;
    // Without a mixer the request keeps its own default frame duration.
    if (MixerState* mixer = mixer_.data()) request.frameDuration = frameDuration(mixer->frameRate());
    transport_->start(request, std::move(handlers));
}

void RTMPStreamManager::startWithSavedSettings() {
    if (ignoresStart()) return;
    forgetFrameLosses();
    const QString url = StreamSettings::savedURL(store_);
    if (url.isEmpty()) return refuseStart(noServerURLText);
    const StreamSettings settings = StreamSettings::preset(StreamSettings::savedSettingsID(store_));
    // The keyring may ask its owner for its password first; the show runs on meanwhile.
    const std::uint64_t wait = ++keyWaits_;
    // Set before loading, because the answer can come within the call, as it does for a key kept
    // for this run. The number tells waits apart: if wait 3 is stopped and wait 4 begins, a late
    // answer to 3 matches neither 0 nor 4.
    keyWaiting_ = wait;
    // The plain this is covered by loadStreamKey(), which drops the store's answer once the
    // manager is gone.
    loadStreamKey([this, wait, url, settings](const KeyLoad& load) {
        // A stop (or quit) while waiting ended this start.
        if (keyWaiting_ != wait) return;
        keyWaiting_ = 0;
        if (!load.failure.isEmpty()) return refuseStart(load.failure);
        const QString key = load.key.value_or(QString());
        if (key.isEmpty()) return refuseStart(noStreamKeyText);
        beginStart(url, key, settings);
    });
    // The answer came within the call and has already set a status through beginStart() or
    // refuseStart(). Setting the waiting status below would overwrite it.
    if (keyWaiting_ != wait) return;
    qCInfo(category()).noquote() << QStringLiteral("start: waiting for the keyring to give the stream key");
    setStatus({StreamStatus::State::connecting, {}, true});
}

void RTMPStreamManager::stop() {
    // An error is not idle, so stop() is also how a failed stream is cleared for the next start.
    if (status_.state == StreamStatus::State::idle) return;
    if (keyWaiting_ != 0) {
        qCInfo(category()).noquote() << QStringLiteral("stop: the start no longer waits for the keyring");
        // No wait has the number 0, so an answer that still comes no longer matches and starts
        // nothing.
        keyWaiting_ = 0;
    }
    // Must come before the transport is moved away: the last loss count made here still reads its
    // backlog.
    stopRenderClock();
    if (transport_) {
        transport_->close();
        // The transport stays owned here until it reports itself closed, because destroying it now
        // would cut the connection off. It is no longer current, so its notes and pictures are
        // dropped from here on.
        closing_.push_back(std::move(transport_));
    }
    transport_.reset();
    published_ = false;
    setStatus({});
    stopElapsedTimer();
    reapClosing();
}

void RTMPStreamManager::reapClosing() {
    // A wait of 0 seconds only asks whether the transport has closed, so this never holds up the
    // caller for one that has not.
    std::erase_if(closing_, [](const auto& t) { return t->waitUntilClosed(0); });
}

std::size_t RTMPStreamManager::closingCount() {
    reapClosing();
    return closing_.size();
}

void RTMPStreamManager::finishForTermination() {
    // Raised before stop() sends its signals, so a slot that answers them with a new start is
    // refused.
    terminating_ = true;
    stop();
}

void RTMPStreamManager::abandonClosing() {
    // Counting also removes the transports that have closed, so the warning appears only when one
    // is really cut off.
    if (closingCount() == 0) return;
    qCWarning(category()).noquote() << QStringLiteral("quit: the server did not confirm the end of the stream");
    // Each transport cuts its connection off and leaves its thread to end on its own.
    closing_.clear();
}

bool RTMPStreamManager::waitUntilClosed(double seconds) {
    using Clock = std::chrono::steady_clock;
    // One deadline for all transports together. With 5 seconds in all, if the first takes 3, the
    // second may take 2; past the deadline the rest are still asked, with a wait of 0.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    bool all = true;
    for (const auto& t : closing_) {
        const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        // No early return: the others still get what is left of the time to close.
        if (!t->waitUntilClosed(std::max(0.0, left))) all = false;
    }
    reapClosing();
    return all;
}

// ---- the client's notes -----------------------------------------------------------------

void RTMPStreamManager::fail(const QString& message) {
    // The transport is left in transport_ until stop() closes it. Ending the clock is what stops
    // the sending, since both renderTick() and sendPicture() depend on it.
    setStatus({StreamStatus::State::error, withoutStreamKey(message, streamKey_)});
    stopRenderClock();
    stopElapsedTimer();
}

void RTMPStreamManager::startFailed(const QString& message) {
    // Masked here for the log line; fail() masks its message again for the status.
    const QString text = withoutStreamKey(message, streamKey_);
    qCCritical(category()).noquote() << QStringLiteral("start: connect/publish failed: %1").arg(text);
    fail(text);
}

// An error record fails the stream in any state, so a later one replaces the message on show. An
// end counts only while connecting or live.
void RTMPStreamManager::react(const RTMPStatusRecord& record, bool isError, bool isEnd, const QString& endMessage) {
    if (isError) {
        // A record without a description shows its code, so the message is not blank.
        const QString message = record.description.isEmpty() ? record.code : record.description;
        qCCritical(category()).noquote()
            << QStringLiteral("stream failed: %1").arg(withoutStreamKey(message, streamKey_));
        fail(message);
    } else if (isEnd) {
        // Only a stop of ours ends a stream quietly, and its notes no longer arrive here:
        // a server that ends the stream has failed it. An error on show stays.
        if (status_.state == StreamStatus::State::connecting || status_.state == StreamStatus::State::live)
            fail(endMessage);
    }
}

void RTMPStreamManager::handleConnectionStatus(const RTMPStatusRecord& record) {
    qCInfo(category()).noquote() << QStringLiteral("connection status: %1").arg(record.code);
    const Reaction reaction = connectionReaction(record.code);
    react(record, reaction == Reaction::error, reaction == Reaction::end,
          QStringLiteral("The server closed the connection"));
}

void RTMPStreamManager::handleStreamStatus(const RTMPStatusRecord& record) {
    qCInfo(category()).noquote() << QStringLiteral("stream status: %1").arg(record.code);
    const Reaction reaction = streamReaction(record.code);
    react(record, reaction == Reaction::error, reaction == Reaction::end, QStringLiteral("The server ended the stream"));
}

void RTMPStreamManager::didPublish() {
    // A note that comes after a failure must not start the clock. The status stays connecting
    // here; live waits for the flowing note.
    if (status_.state != StreamStatus::State::connecting) return;
    published_ = true;
    startRenderClock();
}

void RTMPStreamManager::didGoLive() {
    // Going live needs the published note first, so the time on air cannot begin before the render
    // clock was asked to start.
    if (status_.state != StreamStatus::State::connecting || !published_) return;
    setStatus({StreamStatus::State::live, {}});
    startElapsedTimer();
}

// ---- the time on air ----------------------------------------------------------------------

void RTMPStreamManager::startElapsedTimer() {
    stopElapsedTimer();
    liveStartTime_ = scheduler_.now();
    elapsed_ = 0;
    emit elapsedChanged(0);
    elapsedTimer_ = scheduler_.every(elapsedInterval, [life = std::weak_ptr<Life>(life_)] {
        auto l = life.lock();
        if (!l || !l->self || !l->self->liveStartTime_) return;
        RTMPStreamManager& self = *l->self;
        // Measured from the start each time rather than added up, so late timer calls do not make
        // the time drift.
        self.elapsed_ = self.scheduler_.now() - *self.liveStartTime_;
        emit self.elapsedChanged(self.elapsed_);
    });
}

void RTMPStreamManager::stopElapsedTimer() {
    elapsedTimer_.cancel();
    // Cleared as well as the timer, so that a call already on its way finds no start time and
    // returns.
    liveStartTime_.reset();
    // The zero is announced only if another value was on show, which keeps repeated stops quiet.
    if (elapsed_ != 0) {
        elapsed_ = 0;
        emit elapsedChanged(0);
    }
}

// ---- the render clock ---------------------------------------------------------------------

void RTMPStreamManager::startRenderClock() {
    MixerState* mixer = mixer_.data();
    // A second call while running would move the origin of the times and start the slots and sound
    // again from zero in mid-stream.
    if (!mixer || clockRunning_) return;
    clockRunning_ = true;
    // The stream's time begins on the clock's beat, where the live pictures are composed.
    streamStartTime_ = ticker_->beatNearest(scheduler_.now(), 1.0 / framesPerSecond(mixer->frameRate()));
    // Slots, sound end and gathered sound belong to one stream's timeline and begin again with its
    // new origin.
    pictureSlots_ = {};
    isRendering_ = false;
    audioEnd_ = 0;
    // Sound from before the stream does not belong in it.
    RecordingAudioPath::discardBuffered(*mixer, AudioConsumer::stream);
    audio_.reset();
    armClock();
    frameRateConnection_ = connect(mixer, &MixerState::frameRateChanged, this, [this] {
        // Same origin, new spacing: the times keep following the clock on the wall.
        if (clockRunning_) armClock();
    });
}

void RTMPStreamManager::armClock() {
    MixerState* mixer = mixer_.data();
    if (!mixer) return;
    // Kept together with the ticker's rate, so a picture is placed with the spacing the clock runs
    // at. A rate change passes through here too and leaves streamStartTime_ alone.
    frameDuration_ = frameDuration(mixer->frameRate());
    framesPerSecond_ = framesPerSecond(mixer->frameRate());
    ticker_->start(1.0 / framesPerSecond_, [life = std::weak_ptr<Life>(life_)] {
        if (auto l = life.lock(); l && l->self) l->self->renderTick();
    });
}

void RTMPStreamManager::stopRenderClock() {
    ticker_->stop();
    QObject::disconnect(frameRateConnection_);
    // The losses are closed once per running clock: after a failure, the later stop() finds
    // clockRunning_ false and skips this.
    if (clockRunning_) {
        losses_.finish();
        updateFrameLosses(true);
    }
    clockRunning_ = false;
    isRendering_ = false;
    streamStartTime_.reset();
}

void RTMPStreamManager::waitForRenders() { pictures_->drain(); }

void RTMPStreamManager::setSharedPictures(std::shared_ptr<SharedPictures> pictures) {
    // A null pointer is ignored, so pictures_ stays set from the constructor on and its users need
    // no test.
    if (pictures) pictures_ = std::move(pictures);
}

void RTMPStreamManager::sendAudio(MixerState& mixer, double clock) {
    audio_.gather(mixer, scheduler_.now(), clock, {});
    // The pictures are composed on the stream clock's beat: the sound joins them that
    // much later than it played.
    const double delay = soundDelayBehindBeat(frameDuration_.seconds());
    if (auto block = audio_.takeProgram(clock)) {
        // Moves the block later by the delay in samples: a delay of 0.02 s at 48 kHz would add
        // 960.
        const std::int64_t position = block->position + std::llround(delay * block->buffer->sampleRate());
        transport_->appendAudio(block->buffer, position);
        // Remembers how far sound has been given, so silence added later begins there and does not
        // overlap it.
        audioEnd_ = std::max(audioEnd_, position + block->buffer->frameCount());
        return;
    }
    // Until Program has sound the stream carries silence: a live stream needs sound
    // that keeps time with the picture.
    if (audio_.programFormat()) return;
    const double rate = RecordingAudioPath::programRate;
    // The sample up to which sound is due by now, with the same delay as real sound gets, so that
    // silence and Program share one timeline.
    const auto target = static_cast<std::int64_t>(std::floor((RecordingAudioPath::givenOutBy(clock) + delay) * rate));
    // Fills just the part still lacking: with target 1920 and audioEnd_ 960, 960 frames go out at
    // position 960. More than one buffer can hold is left for the following ticks.
    const std::int64_t frames = std::min<std::int64_t>(target - audioEnd_, AudioBuffer::maxFrames);
    // Nothing is due yet, as can happen right after the start or after a block that reached
    // further.
    if (frames <= 0) return;
    // audioEnd_ moves only when the block could be made; otherwise the next tick tries the same
    // stretch again.
    if (auto silence = AudioBuffer::make(rate, RecordingAudioPath::programChannels, static_cast<int>(frames))) {
        transport_->appendAudio(silence, audioEnd_);
        audioEnd_ += frames;
    }
}

void RTMPStreamManager::renderTick() {
    MixerState* mixer = mixer_.data();
    if (!mixer || !transport_ || !published_ || !streamStartTime_ || !clockRunning_) return;
    // The origin is the nearest beat, which can lie just ahead of now, so this may be slightly
    // negative at first.
    const double clock = scheduler_.now() - *streamStartTime_;

    // The sound runs on every tick, also when no picture is sent.
    sendAudio(*mixer, clock);
    // Also runs before the test for a render under way, so that spells open and close while
    // pictures are held up.
    updateFrameLosses();
    // One picture is asked for at a time. A tick that finds the last one still on its way counts
    // as a late render instead of queueing another.
    if (isRendering_) {
        losses_.missed(FrameLossCause::renderLate);
        return;
    }

    // Program as the network outputs and the recording show it: composed once for all.
    const int w = settings_.width, h = settings_.height;
    // A finished picture is posted to the scheduler instead of being used on the spot, and holds
    // the transport it was made for weakly, so it neither keeps a stopped stream alive nor reaches
    // the next one.
    auto deliver = [scheduler = &scheduler_, sentTo = std::weak_ptr<RTMPTransport>(transport_),
                    life = std::weak_ptr<Life>(life_)](const SharedPictures::Picture& made) {
        scheduler->post([life, sentTo, made] {
            auto l = life.lock();
            if (!l || !l->self) return;
            RTMPStreamManager& self = *l->self;
            // Cleared before the checks below, also for a failed or outdated picture; otherwise
            // the ticks would go on waiting for it.
            self.isRendering_ = false;
            // A picture rendered for a stream that was stopped meanwhile is dropped.
            if (made.frame && self.published_ && self.clockRunning_ && self.isCurrent(sentTo)) self.sendPicture(made);
        });
    };
    const SharedPictures::Ask ask = pictures_->request(
        "program", w, h, 1.0 / framesPerSecond_,
        [&]() -> SharedPictures::Rasterizer {
            // Reads the mixer through references to this call's locals, so it has to run within
            // request(). The function it returns holds copies of the image and size and can run
            // after this tick has ended.
            ProgramFrame frame = renderProgramFrame(*mixer, RenderSize{w, h});
            return [image = std::move(frame.image), w, h] { return renderToPixelBuffer(image, w, h); };
        },
        deliver);
    // With the answer nothing no delivery is awaited, and the next tick may ask again. A picture
    // already at hand takes the same posted way as a rendered one, so the flag is cleared alike
    // for both.
    isRendering_ = ask.answer != SharedPictures::Answer::nothing;
    if (ask.picture) deliver(*ask.picture);
}

void RTMPStreamManager::sendPicture(const SharedPictures::Picture& made) {
    if (!streamStartTime_) return;
    // One clock for all times: the frame period nearest to the moment the picture was
    // composed (its sound is placed where it is heard on the same clock), after the
    // previous picture's; a picture that would be late twice in a row is left out.
    const std::int64_t period = frameDuration_.convertedTo(RTMPTransport::timescale).value;
    // A picture composed 0.37 s into the stream at 25 frames a second gives 9.25, so period 9, at
    // 0.36 s. One composed before the origin counts as 0.
    const auto index = std::llround(std::max(0.0, made.composedAt - *streamStartTime_) * framesPerSecond_);
    // The whole time is converted, not one period multiplied, so rounding does not add up. Were
    // the ticks milliseconds, 30 periods of 1001/30000 s would give 1001, while 30 times 33 gives
    // 990.
    pictureSlots_.arrived((frameDuration_ * index).convertedTo(RTMPTransport::timescale).value);
    // No upper limit is set here, so with a picture just put in, nothing comes back only when it
    // would be late a second time in a row.
    const std::optional<std::int64_t> slot = pictureSlots_.next(std::numeric_limits<std::int64_t>::max(), period);
    if (!slot)
        losses_.missed(FrameLossCause::renderLate);
    else if (transport_->appendVideo(made.frame, *slot))
        losses_.written(*slot / std::max<std::int64_t>(1, period));
    else
        losses_.missed(FrameLossCause::encoderBehind);
}

void RTMPStreamManager::forgetFrameLosses() {
    // Worked out before the clearing below, so observers hear of it only if there was something to
    // clear.
    const bool shown = !(frameLosses_ == FrameLosses{}) || lossSpellLastLoss_.has_value() ||
                       linkSpellLastLoss_.has_value() || backlog_.soundSecondsLeftOut > 0;
    losses_ = FrameLossCounter();
    lossSpellLastLoss_.reset();
    // The next transport's counts are compared with these; old numbers left here would hide its
    // first losses.
    backlog_ = {};
    linkSpellLastLoss_.reset();
    frameLosses_ = {};
    if (shown) emit frameLossesChanged();
}

void RTMPStreamManager::updateFrameLosses(bool ending) {
    // The pictures the transport let go after taking them count once each: the
    // counter saw them written.
    const double now = scheduler_.now();
    const bool wasLinkTooSlow = linkSpellLastLoss_.has_value();
    if (transport_) {
        const RTMPBacklog backlog = transport_->backlog();
        // The backlog holds running totals, so a rise since the last call means new losses. The
        // first rise opens a spell and logs it; further ones just move the time of the last loss.
        if (backlog.framesLeftOut > backlog_.framesLeftOut) {
            if (!linkSpellLastLoss_)
                qCWarning(category()).noquote()
                    << QStringLiteral("the link carries less than the stream: leaving out what would reach the "
                                      "server more than %1 s late")
                           .arg(StreamBacklog::maxLateSeconds);
            linkSpellLastLoss_ = now;
        }
        backlog_ = backlog;
    }
    // A spell closes after lossSpellQuietSeconds without a new loss, or at once when the clock
    // stops, so each opening line in the log gets its closing one.
    if (linkSpellLastLoss_ && (ending || now - *linkSpellLastLoss_ >= lossSpellQuietSeconds)) {
        qCWarning(category()).noquote()
            << QStringLiteral("the link carries the stream again: %1 pictures and %2 s of sound were left out")
                   .arg(backlog_.framesLeftOut)
                   .arg(backlog_.soundSecondsLeftOut, 0, 'f', 1);
        linkSpellLastLoss_.reset();
    }
    // A fresh copy each time: the transport's totals are added to it below and not to the counter,
    // so they are not counted again at every call.
    FrameLosses losses = losses_.lossesSoFar();
    audio_.countSoundBreaks(losses);
    losses.linkTooSlow += backlog_.framesLeftOut;
    losses.encoderBehind += backlog_.framesLeftOutBehind;
    const bool wasLosing = lossSpellLastLoss_.has_value();
    // Compared with the result of the last call. The total can also fall, when late pictures fill
    // periods counted as lost, and a fall does not prolong the spell.
    if (losses.total() > frameLosses_.total()) {
        if (!lossSpellLastLoss_)
            qCWarning(category()).noquote() << QStringLiteral("losing frames — periods without a new picture: %1")
                                                   .arg(losses.causesText());
        lossSpellLastLoss_ = now;
    }
    if (lossSpellLastLoss_ && (ending || now - *lossSpellLastLoss_ >= lossSpellQuietSeconds)) {
        qCWarning(category()).noquote()
            << (losses.total() > 0 ? QStringLiteral("stopped losing frames: %1 in all (%2)")
                                         .arg(losses.total())
                                         .arg(losses.causesText())
                                   : QStringLiteral("stopped losing frames: none lost, late pictures filled the periods"));
        lossSpellLastLoss_.reset();
    }
    // Observers are told of a spell that opened or closed even when the counts stayed the same.
    if (losses == frameLosses_ && wasLosing == lossSpellLastLoss_.has_value() &&
        wasLinkTooSlow == linkSpellLastLoss_.has_value())
        return;
    frameLosses_ = losses;
    emit frameLossesChanged();
}

} // namespace kalmo
