#include "cameras/TallyClientHub.h"

#include "control/PeerHost.h"

#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <cerrno>
#include <sys/socket.h>

namespace kalmo {

TallyClientHub::TallyClientHub(QObject* parent) : QObject(parent) {}

TallyClientHub::~TallyClientHub() { close(); }

TallyClientHub::ListenResult TallyClientHub::listen(const QHostAddress& address) {
    close();
    server_ = new QTcpServer(this);
    connect(server_, &QTcpServer::newConnection, this, &TallyClientHub::accept);
    // Room for every client to connect at once (after a start, say) without the kernel
    // turning some away to retry seconds later.
    server_->setListenBacklogSize(maxClients);
    server_->setMaxPendingConnections(maxClients);
    if (!server_->listen(address, 0)) {
        const QString error = server_->errorString();
        delete server_;
        server_ = nullptr;
        return {0, error};
    }
    return {server_->serverPort(), {}};
}

void TallyClientHub::close() {
    dropAll();
    if (server_) {
        server_->close();
        delete server_;
        server_ = nullptr;
    }
}

QHostAddress TallyClientHub::peerAddressOf(const QTcpSocket& client) const { return client.peerAddress(); }

void TallyClientHub::accept() {
    while (server_ && server_->hasPendingConnections()) {
        QTcpSocket* client = server_->nextPendingConnection();
        if (!client) break;
        // The hub, not the listener, owns its clients: they go with close(), in order.
        client->setParent(this);
        const QHostAddress address = PeerHost::key(peerAddressOf(*client));
        if (!makeRoomFor(address)) {
            client->abort();
            client->deleteLater();
            continue;
        }
        client->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, clientSendBufferBytes);
        client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // Nothing is expected from a client: what it sends is read and forgotten, and
        // shows that it is there.
        client->setReadBufferSize(4096);
        connect(client, &QTcpSocket::readyRead, this, [this, client] {
            client->skip(client->bytesAvailable());
            noteSignOfLife(client, ++events_);
        });
        // Lines that waited for it were taken: it reads.
        connect(client, &QTcpSocket::bytesWritten, this, [this, client] { noteSignOfLife(client, ++events_); });
        connect(client, &QTcpSocket::disconnected, this, [this, client] { drop(client); });
        connect(client, &QTcpSocket::errorOccurred, this, [this, client] { drop(client); });
        clients_.push_back({client, address, ++events_});
        clientCount_.store(int(clients_.size()));
        if (latest_) send(client, latestLine_);
    }
}

bool TallyClientHub::makeRoomFor(const QHostAddress& address) {
    QHash<QHostAddress, int> held;  // connections by address, the newcomer's counted
    for (const Client& c : clients_) ++held[c.address];
    ++held[address];
    // The quietest connection among those `from` picks; of equally quiet ones (that
    // took the same line), the one accepted last.
    const auto closeQuietest = [this](auto&& from) {
        auto found = clients_.end();
        for (auto it = clients_.begin(); it != clients_.end(); ++it)
            if (from(*it) && (found == clients_.end() || it->lastSignOfLife <= found->lastSignOfLife)) found = it;
        if (found != clients_.end()) drop(found->socket);
    };
    if (held[address] > maxClientsPerAddress) {
        closeQuietest([&address](const Client& c) { return c.address == address; });
        return true;
    }
    if (int(clients_.size()) < maxClients) return true;
    int most = 0;
    for (const int n : std::as_const(held)) most = std::max(most, n);
    // Every address holds one: none gives its only connection up for a newcomer.
    if (most <= 1) return false;
    closeQuietest([&](const Client& c) { return held.value(c.address) == most; });
    return true;
}

void TallyClientHub::noteSignOfLife(QTcpSocket* client, std::uint64_t when) {
    const auto it = find(client);
    if (it != clients_.end()) it->lastSignOfLife = when;
}

std::vector<TallyClientHub::Client>::iterator TallyClientHub::find(QTcpSocket* client) {
    return std::find_if(clients_.begin(), clients_.end(), [client](const Client& c) { return c.socket == client; });
}

void TallyClientHub::broadcast(const KalmoTallyProtocol::Update& update) {
    if (latest_ && *latest_ == update) return;
    latest_ = update;
    const auto line = KalmoTallyProtocol::encodeLine(update);
    latestLine_ = line.value_or(QByteArray());
    // Sending may drop a client; walk a copy. Every client whose line the kernel takes
    // shows life at the same moment.
    std::vector<QTcpSocket*> clients;
    clients.reserve(clients_.size());
    for (const Client& c : clients_) clients.push_back(c.socket);
    const std::uint64_t now = ++events_;
    for (QTcpSocket* client : clients)
        if (send(client, latestLine_)) noteSignOfLife(client, now);
}

bool TallyClientHub::send(QTcpSocket* client, const QByteArray& line) {
    if (line.isEmpty() || find(client) == clients_.end()) return false;
    qsizetype sent = 0;
    if (client->bytesToWrite() == 0) {
        // Straight to the kernel when nothing waits before it: one call, no copy. What
        // the kernel does not take now waits in the socket's buffer, after it in order.
        const ssize_t n = ::send(int(client->socketDescriptor()), line.constData(), std::size_t(line.size()),
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            drop(client);
            return false;
        }
        sent = std::max<qsizetype>(0, n);
    }
    if (sent == line.size()) return true;
    client->write(line.constData() + sent, line.size() - sent);
    if (client->bytesToWrite() > maxUnsentBytes) drop(client);
    return false;
}

void TallyClientHub::drop(QTcpSocket* client) {
    const auto it = find(client);
    if (!client || it == clients_.end()) return;
    clients_.erase(it);
    clientCount_.store(int(clients_.size()));
    client->disconnect(this);
    client->abort();
    client->deleteLater();
}

void TallyClientHub::dropAll() {
    std::vector<QTcpSocket*> clients;
    for (const Client& c : clients_) clients.push_back(c.socket);
    for (QTcpSocket* client : clients) drop(client);
}

} // namespace kalmo
