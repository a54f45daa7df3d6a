#pragma once

#include "control/RemoteStream.h"
#include "core/MediaTime.h"
#include "core/Scheduler.h"
#include "platform/FfmpegSecretMask.h"
#include "platform/MemorySecretStore.h"
#include "record/FrameLossCounter.h"
#include "record/PictureSlots.h"
#include "record/RTMPTransport.h"
#include "record/RecordingAudioPath.h"
#include "record/RecordingTicker.h"
#include "record/StreamSettings.h"
#include "record/Streamer.h"
#include "render/SharedPictures.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kalmo {

class MixerState;
class SecretStore;
class Settings;

// Publishes Program and its sound to one RTMP server. Owns the stream's status as the
// operator sees it (idle, connecting, live, error with its message) and the time on
// air, sets up one transport per start and closes it on stop; it never retries by
// itself. While the server takes the stream, a clock at the show's frame rate
// ("com.mervaloft.kalmo.rtmp.clock") sends the sound gathered since the previous tick
// and a fresh Program picture at the preset's size, taken from the pictures shared with
// the network outputs and the recording (SharedPictures), with at most one picture in
// flight. Where the link carries less than the stream, the transport leaves out what
// would reach the server late, and the losses count those pictures as "link too
// slow". The status
// reads live only once the first picture and sound reached the server; an error stays
// until the operator stops. The stream key lives in the desktop's secret store, or for
// this run only where there is none; it is masked in every message. Main thread.
class RTMPStreamManager : public QObject, public Streamer, public RemoteStream {
    Q_OBJECT
public:
    static constexpr double elapsedInterval = 0.5;
    // A spell of lost frames ends when none was lost for this long.
    static constexpr double lossSpellQuietSeconds = 1.0;
    // How long quitting waits for the server to hear that the stream ended.
    static constexpr double quitWaitSeconds = 3.0;
    // Why a start could not begin, as the status shows it and the log says it.
    static const QString noServerURLText;
    static const QString noStreamKeyText;
    // Why the stored key could not be read (the second with the keyring's reason).
    static const QString keyringLockedText;
    static const QString keyringFailedText;

    // `keyStore` (may be null: no secret service) must outlive the manager. Without a
    // factory the transport is FFmpeg's; without a ticker the clock runs on its thread.
    RTMPStreamManager(Scheduler& scheduler, Settings& store, SecretStore* keyStore,
                      RTMPTransportFactory transports = {}, std::unique_ptr<RecordingTicker> ticker = nullptr,
                      QObject* parent = nullptr);
    ~RTMPStreamManager() override;

    // The show (held weakly). Without it nothing is sent, though connect and publish run.
    void setMixer(MixerState* mixer);

    // ---- Streamer / RemoteStream ------------------------------------------------------
    StreamStatus status() const override { return status_; }
    double elapsed() const override { return elapsed_; }
    FrameLosses frameLosses() const override { return frameLosses_; }
    bool isLosingFrames() const override { return lossSpellLastLoss_.has_value(); }
    bool isLinkTooSlow() const override { return linkSpellLastLoss_.has_value(); }
    double soundSecondsLeftOut() const override { return backlog_.soundSecondsLeftOut; }
    void stop() override;
    void startWithSavedSettings() override;
    std::shared_ptr<void> observe(std::function<void()> observer) override;
    RemoteSubscription observeStatus(std::function<void()> onChange) override;

    // Starts with the server URL as entered, the key (the published name) and the
    // preset. Ignored unless idle; without a URL or a key the status says which is
    // missing. startWithSavedSettings() does the same with the stored URL and key, and a
    // start that is ignored (a stream already running or failed, quitting) says so in
    // the log. The stored key comes from the keyring, which may first ask its owner for
    // its password: meanwhile the status is connecting and says it waits for the
    // keyring, and a stop ends the wait; a keyring that stays locked or fails is said
    // in the status as a start without a key is.
    void start(const QString& url, const QString& streamKey, const StreamSettings& settings);
    // The preset of the current or last start.
    const StreamSettings& settings() const { return settings_; }

    // ---- the stream key ---------------------------------------------------------------
    // What a load of the stored key found.
    struct KeyLoad {
        // None when nothing (or nothing readable) is stored, or the keyring could not say.
        std::optional<QString> key;
        // Why the keyring could not say (keyringLockedText, keyringFailedText); empty
        // when it answered.
        QString failure;
        bool operator==(const KeyLoad&) const = default;
    };
    // Asks for the stored key. `answer` runs on the main thread once the keyring has
    // answered: at once where the key is at hand, in a later turn where the keyring has
    // to be asked (never while the manager is gone). Nothing waits meanwhile.
    void loadStreamKey(std::function<void(const KeyLoad&)> answer);
    // Replaces the stored key; an empty key removes it. The keyring is told in the
    // background; until it keeps the key (and where it cannot), the key is kept for this
    // run, so every later load and start has the newest key.
    void saveStreamKey(const QString& key);
    // False while the key in use is kept for this run only (no secret service, or it
    // refused the key).
    bool isStreamKeySaved() const { return keySaved_; }
    bool hasSecretStore() const { return keyStore_ != nullptr; }

    // The quit path: a running stream is stopped and the server told in the background
    // (the application keeps the show running meanwhile, see closingCount()); nothing
    // starts afterwards.
    void finishForTermination();
    // Quit cannot wait any longer: connections still closing are cut off.
    void abandonClosing();
    // Waits (blocking) until every connection is closed, at most `seconds`; true when
    // all are. For tests and benchmarks.
    bool waitUntilClosed(double seconds);

    // ---- the clock and the client's notes (public for tests) ----------------------------
    void renderTick();
    // Places a finished picture on the stream's timeline, at the period of its composition.
    void sendPicture(const SharedPictures::Picture& made);
    void handleConnectionStatus(const RTMPStatusRecord& record);
    void handleStreamStatus(const RTMPStatusRecord& record);
    void startFailed(const QString& message);
    // The server took the publish: the clock starts.
    void didPublish();
    // The first picture and sound reached it: live.
    void didGoLive();
    bool isRenderClockRunning() const { return clockRunning_; }
    // Waits until the shared pictures' renders handed out so far have run.
    void waitForRenders();
    // Program's picture comes from the pictures shared with the network outputs and the
    // recording (without this the stream composes its own).
    void setSharedPictures(std::shared_ptr<SharedPictures> pictures);
    // Transports still closing (those closed are let go first).
    std::size_t closingCount();

signals:
    void statusChanged();
    void elapsedChanged(double seconds);
    // Whether the key is kept by the secret store changed.
    void streamKeySavedChanged(bool saved);
    // The frames the stream lost, or whether it is losing them now, changed.
    void frameLossesChanged();

private:
    struct Life {
        RTMPStreamManager* self = nullptr;
    };
    void setStatus(StreamStatus status);
    void setKeySaved(bool saved);
    // A start that has what it needs.
    void beginStart(const QString& url, const QString& streamKey, const StreamSettings& settings);
    void fail(const QString& message);
    // True, after saying why in the log, while no start can begin (a stream running or
    // failed, quitting); the status already shows it.
    bool ignoresStart();
    // A start that lacks what it needs: the status and the log say why.
    void refuseStart(const QString& why);
    // What a status note in the table leads to: an error, or the end of the stream.
    void react(const RTMPStatusRecord& record, bool isError, bool isEnd, const QString& endMessage);
    void startRenderClock();
    void stopRenderClock();
    void startElapsedTimer();
    void stopElapsedTimer();
    void armClock();
    void sendAudio(MixerState& mixer, double clock);
    void reapClosing();
    bool isCurrent(const std::weak_ptr<RTMPTransport>& transport) const;
    // Publishes what the counter says the stream lost so far.
    void updateFrameLosses(bool ending = false);
    // A new start counts from nothing: the losses of the stream before it stay on show
    // after its stop, but not beside the reason a new attempt failed.
    void forgetFrameLosses();

    Scheduler& scheduler_;
    Settings& store_;
    SecretStore* keyStore_;
    MemorySecretStore runKeys_;
    bool keySaved_ = true;
    // The saves of the key asked so far: only the newest one's answer counts.
    std::uint64_t keySaves_ = 0;
    // The saved-settings starts asked so far, and the one that waits for the keyring
    // (0: none waits).
    std::uint64_t keyWaits_ = 0;
    std::uint64_t keyWaiting_ = 0;
    RTMPTransportFactory transports_;
    std::unique_ptr<RecordingTicker> ticker_;
    std::shared_ptr<SharedPictures> pictures_;
    std::shared_ptr<Life> life_;
    QPointer<MixerState> mixer_;

    StreamStatus status_;
    double elapsed_ = 0;
    TimerHandle elapsedTimer_;
    std::optional<double> liveStartTime_;
    StreamSettings settings_;
    QString streamKey_;
    std::shared_ptr<RTMPTransport> transport_;
    std::vector<std::shared_ptr<RTMPTransport>> closing_;
    bool published_ = false;
    bool terminating_ = false;
    // Masks the key of the last start in every message of the media libraries.
    std::shared_ptr<FfmpegSecretMask> keyMask_;

    // The clock.
    bool clockRunning_ = false;
    QMetaObject::Connection frameRateConnection_;
    MediaTime frameDuration_{1, 30};
    double framesPerSecond_ = 30;
    std::optional<double> streamStartTime_;
    // The periods the stream got no new picture for, as counted and as shown.
    FrameLossCounter losses_;
    FrameLosses frameLosses_;
    std::optional<double> lossSpellLastLoss_;
    // What the transport left out to keep the stream live on a slow link, and when it
    // last left out a picture (while that spell lasts).
    RTMPBacklog backlog_;
    std::optional<double> linkSpellLastLoss_;
    bool isRendering_ = false;
    // Where the pictures go on the stream's timeline, in its time base.
    PictureSlots pictureSlots_;
    RecordingAudioPath audio_;
    std::int64_t audioEnd_ = 0;
};

} // namespace kalmo
