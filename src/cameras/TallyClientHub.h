#pragma once

#include "cameras/KalmoTallyProtocol.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <atomic>
#include <optional>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace kalmo {

// The tally service's listener and its clients, living on the service's own thread:
// every client gets the latest line when it connects and each later change once.
//
// Clients are peers nobody vouches for, so the hub keeps them on a short leash: at
// most maxClients at a time (a connection beyond that is closed at once), whatever a
// client sends is read and thrown away, and a client whose unsent lines pile up past
// maxUnsentBytes (it stopped reading) is dropped, so it can neither hold memory nor
// slow the others down.
class TallyClientHub : public QObject {
    Q_OBJECT
public:
    static constexpr int maxClients = 256;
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

private:
    void accept();
    void send(QTcpSocket* client, const QByteArray& line);
    void drop(QTcpSocket* client);
    void dropAll();

    QTcpServer* server_ = nullptr;
    std::vector<QTcpSocket*> clients_;
    std::atomic<int> clientCount_{0};
    std::optional<KalmoTallyProtocol::Update> latest_;
    QByteArray latestLine_;
};

} // namespace kalmo
