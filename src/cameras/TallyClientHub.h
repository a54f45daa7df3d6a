#pragma once

#include "cameras/KalmoTallyProtocol.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace kalmo {

// The tally service's listener and its clients, living on the service's own thread:
// every client gets the latest line when it connects and each later change once.
//
// Clients are peers nobody vouches for, so the hub keeps them on a short leash: at
// most maxClients at a time and maxClientsPerAddress from one address; whatever a
// client sends is read and thrown away, and a client whose unsent lines pile up past
// maxUnsentBytes (it stopped reading) is dropped, so it can neither hold memory nor
// slow the others down.
//
// No host can push the others' clients off. A client counts by its host's address
// (PeerHost): an IPv6 client by its /64, so a host with many IPv6 addresses holds one
// share. When a new connection finds its address's share full, that address's quietest
// connection makes room; when it finds the whole table full, the quietest connection
// of the address that holds the most (the newcomer counted with its own) makes room. An address's only connection is never
// closed for another: when every address holds one, the newcomer is turned away. A
// connection shows life when it is accepted, when it sends anything, and when its
// lines are taken, by the kernel at once or later from the lines that waited for it.
class TallyClientHub : public QObject {
    Q_OBJECT
public:
    static constexpr int maxClients = 256;
    static constexpr int maxClientsPerAddress = 64;
    static constexpr qint64 maxUnsentBytes = 256 * 1024;
    // Kernel send buffer of one client; beyond it the unsent lines count against
    // maxUnsentBytes.
    static constexpr int clientSendBufferBytes = 64 * 1024;

    explicit TallyClientHub(QObject* parent = nullptr);
    ~TallyClientHub() override;

    // (Re)starts listening on `address`, any free port; drops every client. The port, or
    // the error's text.
    struct ListenResult {
        quint16 port = 0;
        QString error;
    };
    ListenResult listen(const QHostAddress& address);
    // Stops listening and drops every client.
    void close();
    // Sends `update` to every client unless it equals the last one sent.
    void broadcast(const KalmoTallyProtocol::Update& update);

    int clientCount() const { return clientCount_.load(); }
    const std::optional<KalmoTallyProtocol::Update>& latest() const { return latest_; }

protected:
    // The address a client connected from (tests stand other addresses in for theirs).
    virtual QHostAddress peerAddressOf(const QTcpSocket& client) const;

private:
    struct Client {
        QTcpSocket* socket = nullptr;
        QHostAddress address;  // its host's, as counted
        // When it last showed life, on the hub's own count of events (larger is later).
        std::uint64_t lastSignOfLife = 0;
    };

    void accept();
    // Makes room for a newcomer from `address` by the rules above; false when it is to
    // be turned away.
    bool makeRoomFor(const QHostAddress& address);
    void noteSignOfLife(QTcpSocket* client, std::uint64_t when);
    // Whether the kernel took the whole line at once.
    bool send(QTcpSocket* client, const QByteArray& line);
    void drop(QTcpSocket* client);
    void dropAll();
    std::vector<Client>::iterator find(QTcpSocket* client);

    QTcpServer* server_ = nullptr;
    std::vector<Client> clients_;
    std::uint64_t events_ = 0;
    std::atomic<int> clientCount_{0};
    std::optional<KalmoTallyProtocol::Update> latest_;
    QByteArray latestLine_;
};

} // namespace kalmo
