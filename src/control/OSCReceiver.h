#pragma once

#include "control/OSCMessage.h"
#include "control/RemoteSubscription.h"
#include "core/Scheduler.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QUdpSocket;

namespace kalmo {

class MixerState;
class RemoteCountdownTimer;
class RemoteLowerThirds;
class RemoteMusicPlayer;
class RemotePTZFocus;
class RemoteRecorder;
class RemoteStream;

// The OSC control surface: a UDP listener, the peers that have spoken to it, and the
// turning of datagrams into commands. Every change of the observed state goes to every
// peer; the answer to a query goes to the peer that asked alone.
//
// The listener never holds the main thread for long, whatever arrives: in one turn it
// reads what waits on its socket for at most maxReadSecondsPerTurn, answering queries
// as it reads them, then runs the commands it read until maxTurnSeconds have passed
// since the turn began (at least one). The rest wait, in order, for the next turn; so
// a query is answered while a burst of commands is still being worked through.
//
// A message whose only argument is a zero (or False) is a controller's button coming
// up, and runs no command that acts on a press (see the command table).
class OSCReceiver : public QObject {
    Q_OBJECT
public:
    struct Peer {
        QHostAddress address;
        quint16 port = 0;
        bool operator==(const Peer& o) const { return address == o.address && port == o.port; }
    };
    using StateMessage = std::pair<QString, std::int32_t>;

    // Peers are admitted and kept by their host's address (PeerHost: an IPv6 sender by
    // its /64), never by port, so that one host, whatever ports it cycles through, can
    // neither push out a peer of another address nor keep a new address waiting.
    //
    // Peers are never expired by time. The table holds at most maxPeers; a newcomer that
    // finds it full takes the place of the peer heard from longest ago of its own
    // address when that address holds, itself counted, at least as many as any other;
    // else of the address that holds the most. So an address's new ports push out a
    // peer of another address only where that one holds more: a host cycling its ports
    // only ever replaces its own peers. (When every address holds one, a new address
    // takes the place of the peer heard from longest ago.)
    static constexpr std::size_t maxPeers = 64;
    // A sender becomes a peer with its first valid command, and is greeted with the
    // presets, the state and the track list (about 25 datagrams). So that spoofed
    // sources cannot turn the application into an amplifier, greetings come from
    // budgets: each address has a burst of greetingBurstPerAddress, then
    // greetingsPerSecondPerAddress; all addresses together a burst of greetingBurst,
    // then greetingsPerSecond. One address takes at most a quarter of the shared rate,
    // so a new address is greeted at its first command whatever one other host sends.
    // A new sender beyond a budget is not a peer yet: its command still runs, and its
    // next valid message tries again.
    static constexpr double greetingBurst = 16;
    static constexpr double greetingsPerSecond = 4;
    static constexpr double greetingBurstPerAddress = 4;
    static constexpr double greetingsPerSecondPerAddress = 1;
    // State changes go to the peers in rounds at most this often: any number of changes
    // in between give one round, carrying the state as it is then.
    static constexpr double minimumBroadcastInterval = 0.05;
    // The answers to queries leave at the end of the turn that read them: any number of
    // queries from one peer in one turn get one answer of each kind.
    //
    // What one peer is sent, greeting and answers included, is bounded:
    // feedbackBytesPerSecond on average (a busy control surface's state feedback takes
    // under 12 KB a second), with bursts up to feedbackBurstBytes. What is beyond it
    // waits for a later round, merged, so the peer still gets the latest state, only
    // later.
    static constexpr double feedbackBytesPerSecond = 16 * 1024;
    static constexpr double feedbackBurstBytes = 64 * 1024;
    // The listener's time in one main-thread turn (see above); it also reads at most
    // maxDatagramsPerTurn datagrams in one, far more than that time allows.
    static constexpr double maxTurnSeconds = 0.004;
    static constexpr double maxReadSecondsPerTurn = 0.002;
    static constexpr int maxDatagramsPerTurn = 4096;
    // Commands read and not yet run: at most maxWaitingCommands, together holding at
    // most maxWaitingCommandBytes (1 MiB; each counted by its address as kept, plus
    // waitingEntryBytes for the rest of its entry). A command read beyond either bound is
    // left out, as the system drops a datagram that finds the socket's queue full; each
    // spell of commands left out is counted in one log line, written once none has been
    // left out for waitingSpellQuietSeconds (or at stop()).
    static constexpr std::size_t maxWaitingCommands = 2048;
    static constexpr std::size_t maxWaitingCommandBytes = std::size_t(1) << 20;
    static constexpr std::size_t waitingEntryBytes = 128;
    static constexpr double waitingSpellQuietSeconds = 1.0;
    static constexpr int receiveBufferBytes = 4 << 20;

    explicit OSCReceiver(Scheduler& scheduler, QObject* parent = nullptr);
    ~OSCReceiver() override;

    // --- message format -------------------------------------------------------------
    static std::optional<OSCMessage> parse(const QByteArray& datagram);
    static void appendPaddedString(const QString& text, QByteArray& message);
    static QByteArray encodeMessage(const QString& address, std::int32_t value);
    static QByteArray encodeStringMessage(const QString& address, const QString& text);
    // The 1-based number a command addresses: the third address component when there
    // is one (no fallback to the argument), else the argument rounded half away from zero.
    static std::optional<std::int64_t> commandIndex(const QStringList& components,
                                                    const std::optional<double>& value);

    // --- listener and peers ---------------------------------------------------------
    bool isListening() const { return isListening_; }
    quint16 port() const { return port_; }
    void setPort(quint16 port);
    std::optional<QString> lastAddress() const { return lastAddress_; }
    const std::vector<Peer>& peers() const { return peers_; }

    // (Re)starts listening on port(); forgets every peer. Fails quietly: isListening
    // stays false when the port cannot be bound.
    void start();
    void stop();

    // The targets of commands and the sources of feedback, all held weakly. Sets up the
    // feedback observations; called once at start-up, before start().
    void configure(MixerState* mixer, std::weak_ptr<RemoteCountdownTimer> countdownTimer,
                   std::weak_ptr<RemoteRecorder> recordingManager,
                   std::weak_ptr<RemotePTZFocus> cameraManager,
                   std::weak_ptr<RemoteMusicPlayer> musicPlaylist,
                   std::weak_ptr<RemoteStream> streamManager,
                   std::weak_ptr<RemoteLowerThirds> lowerThirds);

    // One datagram from `sender`, handled now: a sender's first valid command makes it
    // a peer (greeted before the command takes effect) when the greeting budget allows;
    // then the datagram is handled. Anything else a sender says makes it no peer and
    // earns no reply. The listener does the same for what it reads, its commands in
    // time-bounded turns.
    void receive(const Peer& sender, const QByteArray& datagram);
    // Turns one datagram into one command. A query handed over here has no one to
    // answer.
    void handle(const QByteArray& packet);
    // Whether an address names a command: the root "kalmo" and a word of the table.
    static bool isCommandAddress(const QString& address);
    // Commands read by the listener that wait for a later turn, and the bytes they hold
    // as counted against maxWaitingCommandBytes.
    std::size_t waitingCommandCount() const { return waiting_.size(); }
    std::size_t waitingCommandBytes() const { return waitingBytes_; }

    // --- feedback -------------------------------------------------------------------
    // The whole state as (address, value) pairs; empty when the mixer is gone.
    std::vector<StateMessage> stateMessages() const;
    // These send to the given peers at once, outside the per-peer bound.
    void send(const std::vector<StateMessage>& messages, const std::vector<Peer>& peers);
    void sendDatagrams(const std::vector<QByteArray>& datagrams, const std::vector<Peer>& peers);
    void sendTimerPresetMinutes(const std::vector<int>& minutes, const std::vector<Peer>& peers);
    void sendMusicTracks(const std::vector<Peer>& peers);
    // Any number of changes in one main-thread turn give one state broadcast to every
    // peer in a later feedback round, which reads the state as it is then.
    void scheduleStateBroadcast();

signals:
    void isListeningChanged(bool listening);
    void portChanged(quint16 port);
    void lastAddressChanged(const QString& address);
    // A peer was added (after its greeting went out).
    void peerAdded(const QHostAddress& address, quint16 port);

private:
    struct Command;
    enum Reply : unsigned { replyPresets = 1, replyState = 2, replyTracks = 4 };
    // What one peer is owed and may still be sent.
    struct Feed {
        unsigned owed = 0;   // Reply bits, for the next round
        unsigned asked = 0;  // Reply bits, for the end of this turn
        double credit = feedbackBurstBytes;
        double creditAt = 0;
    };
    // A command read by the listener, waiting for its turn: all that running it takes.
    struct Waiting {
        Peer sender;
        QString address;  // for lastAddress
        const Command* command = nullptr;
        std::optional<std::int64_t> index;
        std::optional<double> value;
        bool isRelease = false;  // OSCMessage::isRelease
        std::size_t bytes = 0;  // as counted against maxWaitingCommandBytes
    };
    // A greeting budget: tokens, as of a moment.
    struct Budget {
        double tokens = 0;
        double at = 0;
    };
    static const std::vector<Command>& commandTable();
    static const Command* findCommand(const QString& word);
    static const Command* commandOf(const QStringList& components);

    // One turn of the listener: reads, answers queries, runs commands for a bounded time.
    void serveTurn();
    void handleMessage(const OSCMessage& message, const QStringList& components, const Peer* sender);
    // Makes `sender` a peer (greeting it) or notes that it was heard; false when the
    // greeting budgets have no room for a new peer.
    bool admit(const Peer& sender);
    // Takes a greeting from the budgets of `host` and of all, when both have one.
    bool takeGreeting(const QHostAddress& host);
    // Drops the peer that makes room for a newcomer from `host` in a full table.
    void makeRoomFor(const QHostAddress& host);
    void runWaiting(const Waiting& command);
    // Counts a command left out of the waiting ones, and closes the spell once quiet.
    void leaveOut();
    void armLeftOutCheck(double wait);
    void checkLeftOutSpell();
    void closeLeftOutSpell();
    void greet(std::size_t peer);
    // Notes the replies a peer asked for, sent at the end of this turn.
    void answer(std::size_t peer, unsigned replies);
    void sendAnswers();
    // Notes replies owed to one peer, or to all, for the next feedback round.
    void owe(std::size_t peer, unsigned replies);
    void oweAll(unsigned replies);
    // Sends `replies` now to every peer whose credit allows, and owes them to the rest.
    void sendNowWhereCreditAllows(unsigned replies);
    void scheduleFeedback(double wait);
    void sendOwedFeedback();
    // The datagrams of some replies, as they read now.
    std::vector<QByteArray> replyDatagrams(unsigned replies) const;
    static std::vector<StateMessage> presetMessages(const std::vector<int>& minutes);
    // The track count and names; none when the music playlist is gone.
    std::vector<QByteArray> trackDatagrams() const;
    // The peer's credit as of now.
    double creditNow(std::size_t peer);
    void sendCharged(std::size_t peer, const std::vector<QByteArray>& datagrams);
    void observeTargets();
    void runCommand(const Command& command, const std::optional<std::int64_t>& index,
                    const std::optional<double>& value, bool isRelease, const Peer* sender);
    std::int32_t stripPosition(const std::optional<QUuid>& id) const;
    void readPending();
    void setListening(bool listening);
    std::optional<std::size_t> peerIndex(const Peer& peer) const;

    Scheduler& scheduler_;
    static constexpr qsizetype maxDatagramBytes = 65536;
    std::unique_ptr<QUdpSocket> socket_;
    QByteArray readBuffer_;
    bool isListening_ = false;
    quint16 port_ = 8000;
    std::optional<QString> lastAddress_;
    std::vector<Peer> peers_;
    std::vector<QHostAddress> peerHosts_;   // per peer: its host's address (PeerHost)
    std::vector<std::uint64_t> lastHeard_;  // per peer: the count of commands heard then
    std::vector<Feed> feeds_;               // per peer
    std::uint64_t commandsHeard_ = 0;
    Budget greetings_;                      // of all addresses together
    QHash<QHostAddress, Budget> greetingsByHost_;  // only those not full
    std::deque<Waiting> waiting_;
    std::size_t waitingBytes_ = 0;
    // The spell of commands left out: how many, since when, the last one when.
    std::uint64_t leftOut_ = 0;
    double leftOutSince_ = 0;
    double lastLeftOutAt_ = 0;
    TimerHandle leftOutTimer_;
    bool turnPosted_ = false;
    bool answersPosted_ = false;

    QPointer<MixerState> mixer_;
    std::weak_ptr<RemoteCountdownTimer> countdownTimer_;
    std::weak_ptr<RemoteRecorder> recordingManager_;
    std::weak_ptr<RemotePTZFocus> cameraManager_;
    std::weak_ptr<RemoteMusicPlayer> musicPlaylist_;
    std::weak_ptr<RemoteStream> streamManager_;
    std::weak_ptr<RemoteLowerThirds> lowerThirds_;
    std::vector<RemoteSubscription> subscriptions_;
    std::vector<QMetaObject::Connection> mixerConnections_;
    bool stateBroadcastScheduled_ = false;  // a feedback round is queued
    double feedbackDue_ = 0;                // for then
    TimerHandle feedbackTimer_;
    double lastBroadcastAt_ = -1e9;
};

} // namespace kalmo
