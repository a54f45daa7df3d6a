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
    // ago is dropped, so a flood of source ports cannot grow the table without bound.
    static constexpr std::size_t maxPeers = 64;
    // Datagrams handled in one main-thread turn before the rest wait for the next.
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

    // Turns one datagram into one command.
    void handle(const QByteArray& packet);

    // --- feedback -------------------------------------------------------------------
    // The whole state as (address, value) pairs; empty when the mixer is gone.
    std::vector<StateMessage> stateMessages() const;
    void send(const std::vector<StateMessage>& messages, const std::vector<Peer>& peers);
    void sendDatagrams(const std::vector<QByteArray>& datagrams, const std::vector<Peer>& peers);
    void sendTimerPresetMinutes(const std::vector<int>& minutes, const std::vector<Peer>& peers);
    void sendMusicTracks(const std::vector<Peer>& peers);
    // Any number of changes in one main-thread turn give one broadcast in a later turn,
    // which reads the state as it is then.
    void scheduleStateBroadcast();
    void broadcastState();

signals:
    void isListeningChanged(bool listening);
    void portChanged(quint16 port);
    void lastAddressChanged(const QString& address);
    // A peer was added (after its greeting went out).
    void peerAdded(const QHostAddress& address, quint16 port);

private:
    void observeTargets();
    void runCommand(const QString& word, const std::optional<std::int64_t>& index,
                    const std::optional<double>& value);
    std::int32_t stripPosition(const std::optional<QUuid>& id) const;
    void readPending();
    void setListening(bool listening);
    void greet(const Peer& peer);

    Scheduler& scheduler_;
    std::unique_ptr<QUdpSocket> socket_;
    bool isListening_ = false;
    quint16 port_ = 8000;
    std::optional<QString> lastAddress_;
    std::vector<Peer> peers_;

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
};

} // namespace kalmo
