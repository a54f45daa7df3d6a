#pragma once

#include "cameras/KalmoTallyProtocol.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QThread;

namespace kalmo {

class ServiceDiscovery;
class TallyClientHub;

// The network tally service: a TCP listener on a free port, announced on the local
// network as "_kalmotally._tcp" under the computer's host name, that sends every client
// one JSON line per change of the tally and the latest line when the client connects.
// The clients are served on the service's own thread ("com.mervaloft.kalmo.tally"), so
// slow clients never hold up the main thread; see TallyClientHub for their limits.
//
// start() and stop() are called on the main thread; publish() from any thread.
// Without service discovery the service still listens and is reachable on its port.
class KalmoTallyBroadcaster {
public:
    static const QString serviceType;
    static const QString threadName;
    static const QString startFailedText;

    // `discovery` (may be null) announces the service; `listenAddress` is where it
    // listens (every address by default; tests use loopback).
    explicit KalmoTallyBroadcaster(ServiceDiscovery* discovery,
                                   const QHostAddress& listenAddress = QHostAddress::Any);
    ~KalmoTallyBroadcaster();
    KalmoTallyBroadcaster(const KalmoTallyBroadcaster&) = delete;
    KalmoTallyBroadcaster& operator=(const KalmoTallyBroadcaster&) = delete;

    // (Re)starts: drops every client, listens on a freshly chosen port and announces it.
    // A listener that cannot be made is logged once per failure and not retried.
    void start();
    // Stops listening and announcing, and drops every client. The latest update is kept.
    void stop();
    void publish(const QStringList& program, const QStringList& preview, const QStringList& inputs);

    bool isListening() const { return port_ != 0; }
    quint16 port() const { return port_; }
    bool isAnnounced() const { return announcement_ != nullptr; }
    int clientCount() const;
    // The last update sent out (after every publish made before this call).
    std::optional<KalmoTallyProtocol::Update> latest() const;
    // The name announced: the computer's host name, or "Kalmo" when it has none.
    static QString serviceName();

private:
    ServiceDiscovery* discovery_;
    QHostAddress listenAddress_;
    std::unique_ptr<QThread> thread_;
    TallyClientHub* hub_;
    quint16 port_ = 0;
    std::shared_ptr<void> announcement_;
    bool announceFailureLogged_ = false;
};

} // namespace kalmo
