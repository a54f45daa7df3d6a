#pragma once

#include "control/OSCMessage.h"
#include "control/RemoteSubscription.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <QStringList>
#include <cstdint>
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
class Scheduler;

// The OSC control surface: a UDP listener, the peers that have spoken to it (every
// feedback message goes to each), and the turning of datagrams into commands.
class OSCReceiver : public QObject {
    Q_OBJECT
public:
    struct Peer {
        QHostAddress address;
        quint16 port = 0;
        bool operator==(const Peer& o) const { return address == o.address && port == o.port; }
    };
    using StateMessage = std::pair<QString, std::int32_t>;

    // Peers are never expired by time; beyond this many the one heard from longest
    // ago is dropped, so a flood of sources cannot grow the table without bound.
    static constexpr std::size_t maxPeers = 64;
    // A sender becomes a peer with its first valid command, and is greeted with the
    // presets, the state and the track list (about 25 datagrams). So that spoofed
    // sources cannot turn the application into an amplifier, greetings come from a
    // budget: a burst of greetingBurst, then greetingsPerSecond. A new sender beyond it
    // is not a peer yet: its command still runs, and its next valid message tries again.
    static constexpr double greetingBurst = 16;
    static constexpr double greetingsPerSecond = 4;
    // State broadcasts and the answers to queries leave at most this often: any number
    // of changes and queries in between give one, carrying the state as it is then.
    static constexpr double minimumBroadcastInterval = 0.05;
    // Datagrams read in one main-thread turn; the socket's notifier brings the rest in
    // the turns that follow, so a flood cannot hold the main thread.
    static constexpr int maxDatagramsPerTurn = 256;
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

    // One datagram as the socket delivers it, from `sender`: a sender's first valid
    // command makes it a peer (greeted before the command takes effect) when the
    // greeting budget allows; then the datagram is handled. Anything else a sender says
    // makes it no peer and earns no reply.
    void receive(const Peer& sender, const QByteArray& datagram);
    // Turns one datagram into one command.
    void handle(const QByteArray& packet);
    // Whether an address names a command: the root "kalmo" and a word of the table.
    static bool isCommandAddress(const QString& address);

    // --- feedback -------------------------------------------------------------------
    // The whole state as (address, value) pairs; empty when the mixer is gone.
    std::vector<StateMessage> stateMessages() const;
    void send(const std::vector<StateMessage>& messages, const std::vector<Peer>& peers);
    void sendDatagrams(const std::vector<QByteArray>& datagrams, const std::vector<Peer>& peers);
    void sendTimerPresetMinutes(const std::vector<int>& minutes, const std::vector<Peer>& peers);
    void sendMusicTracks(const std::vector<Peer>& peers);
    // Any number of changes in one main-thread turn give one broadcast in a later turn
    // (at least minimumBroadcastInterval after the one before), which reads the state as
    // it is then.
    void scheduleStateBroadcast();
    // Sends the state to every peer now.
    void broadcastState();

signals:
    void isListeningChanged(bool listening);
    void portChanged(quint16 port);
    void lastAddressChanged(const QString& address);
    // A peer was added (after its greeting went out).
    void peerAdded(const QHostAddress& address, quint16 port);

private:
    struct Command;
    static const std::vector<Command>& commandTable();
    static const Command* findCommand(const QString& word);
    enum Reply : unsigned { replyPresets = 1, replyState = 2, replyTracks = 4 };

    void handleMessage(const OSCMessage& message, const QStringList& components);
    // Makes `sender` a peer (greeting it) or notes that it was heard; false when the
    // greeting budget has no room for a new peer.
    bool admit(const Peer& sender);
    bool takeGreeting();
    // Queues what peers must be sent, in one rate-limited broadcast.
    void requestBroadcast(unsigned replies);
    void sendPendingBroadcast();
    void observeTargets();
    void runCommand(const QString& word, const std::optional<std::int64_t>& index,
                    const std::optional<double>& value);
    std::int32_t stripPosition(const std::optional<QUuid>& id) const;
    void readPending();
    void setListening(bool listening);
    void greet(const Peer& peer);

    Scheduler& scheduler_;
    static constexpr qsizetype maxDatagramBytes = 65536;
    std::unique_ptr<QUdpSocket> socket_;
    QByteArray readBuffer_;
    bool isListening_ = false;
    quint16 port_ = 8000;
    std::optional<QString> lastAddress_;
    std::vector<Peer> peers_;
    std::vector<std::uint64_t> lastHeard_;  // per peer: the count of commands heard then
    std::uint64_t commandsHeard_ = 0;
    double greetingTokens_ = greetingBurst;
    double greetingsCountedAt_ = 0.0;

    QPointer<MixerState> mixer_;
    std::weak_ptr<RemoteCountdownTimer> countdownTimer_;
    std::weak_ptr<RemoteRecorder> recordingManager_;
    std::weak_ptr<RemotePTZFocus> cameraManager_;
    std::weak_ptr<RemoteMusicPlayer> musicPlaylist_;
    std::weak_ptr<RemoteStream> streamManager_;
    std::weak_ptr<RemoteLowerThirds> lowerThirds_;
    std::vector<RemoteSubscription> subscriptions_;
    std::vector<QMetaObject::Connection> mixerConnections_;
    bool stateBroadcastScheduled_ = false;
    unsigned pendingReplies_ = 0;
    double lastBroadcastAt_ = -1e9;
};

} // namespace kalmo
