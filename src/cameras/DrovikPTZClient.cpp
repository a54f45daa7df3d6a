/*
 * Follows one companion PTZ application on the network and turns its speed lines into clamped
 * limits and a status text. A browse fills discovered_, the first service found is connected to,
 * and each chunk read goes through buffer_ and the decoder into the three limits. Loss of the
 * browse and loss of the connection are handled apart, each with its own delay timer. connection_
 * decides between the paths: while it is set, new browse results are only remembered and a due
 * reconnect does nothing.
 */
#include "cameras/DrovikPTZClient.h"

#include "cameras/DrovikPTZProtocol.h"
#include "cameras/VISCAIPClient.h"
#include "core/Log.h"

#include <QTcpSocket>
#include <algorithm>

namespace kalmo {

const QString DrovikPTZClient::serviceType = QStringLiteral("_drovikptz._tcp");
const QString DrovikPTZClient::lookingStatus = QStringLiteral("Looking for Drovik\u2026");
const QString DrovikPTZClient::foundStatus = QStringLiteral("Drovik found \u2014 connecting\u2026");
const QString DrovikPTZClient::connectedStatus = QStringLiteral("Drovik connected");
const QString DrovikPTZClient::disconnectedStatus = QStringLiteral("Drovik disconnected \u2014 retrying\u2026");
const QString DrovikPTZClient::notFoundStatus = QStringLiteral("Drovik not found");

namespace {
const QLoggingCategory& log() { return logCategory("DrovikPTZClient"); }

// The VISCA ranges: pan speeds 1 to 24, tilt speeds 1 to 23, zoom speeds 0 to 7.
constexpr int maxTiltSpeed = 23;

// Clamps while the value still has 64 bits and narrows afterwards. Narrowing first would turn
// 4294967297 into 1, whereas here a tilt speed of that size becomes 23.
int clampSpeed(std::int64_t value, int low, int high) {
    return int(std::clamp<std::int64_t>(value, low, high));
}
} // namespace

DrovikPTZClient::DrovikPTZClient(Scheduler& scheduler, ServiceDiscovery* discovery, QObject* parent)
    : QObject(parent), scheduler_(scheduler), discovery_(discovery), status_(lookingStatus) {}

// Timers and browser go first, so neither can call back during the teardown. The socket's signals
// are cut before abort(), which can emit disconnected() at once and would otherwise run
// handleDisconnect() on a half-destroyed client.
DrovikPTZClient::~DrovikPTZClient() {
    restartTimer_.cancel();
    reconnectTimer_.cancel();
    browser_.reset();
    if (connection_) {
        connection_->disconnect(this);
        connection_->abort();
        delete connection_.data();
    }
}

// True only once the TCP connection is established; hasConnection() is already true while it is
// being set up.
bool DrovikPTZClient::isConnected() const {
    return connection_ && connection_->state() == QAbstractSocket::ConnectedState;
}

void DrovikPTZClient::setStatus(const QString& status) {
    if (status_ == status) return;
    status_ = status;
    emit statusChanged(status_);
}

void DrovikPTZClient::start() {
    if (!isStopped_) return;
    isStopped_ = false;
    startBrowsing();
}

void DrovikPTZClient::startBrowsing() {
    // The callbacks hold a guarded pointer, so one that is delivered after the client is gone does
    // nothing.
    QPointer<DrovikPTZClient> self(this);
    browser_ = discovery_ ? discovery_->browse(
                                serviceType,
                                [self](const std::vector<DiscoveredService>& services) {
                                    if (self) self->applyDiscovered(services);
                                },
                                [self] {
                                    if (self) self->browserFailed();
                                })
                          : nullptr;
    if (browser_) {
        // Only the "not found" text is replaced, because it no longer holds once a browse runs. A
        // "disconnected" status stays until the reconnect or the next result changes it.
        if (!connection_ && status_ == notFoundStatus) setStatus(lookingStatus);
        return;
    }
    // Nothing can be found now: say so once, and look again later like after a failed
    // browse, so a daemon that starts after us is used.
    if (!unavailableLogged_) {
        unavailableLogged_ = true;
        const QString reason = discovery_ ? discovery_->unavailableReason() : QStringLiteral("no service discovery");
        qCInfo(log()).noquote() << QStringLiteral("not looking for the companion PTZ application: %1").arg(reason);
    }
    if (!connection_) setStatus(notFoundStatus);
    // Without a discovery object no later attempt could succeed, so no restart timer is set.
    if (discovery_) browserFailed();
}

void DrovikPTZClient::browserFailed() {
    browser_.reset();
    if (isStopped_) return;
    QPointer<DrovikPTZClient> self(this);
    // Cancelling the earlier timer keeps at most one restart pending, even when several failures
    // come in quick succession.
    restartTimer_.cancel();
    restartTimer_ = scheduler_.after(browserRestartDelay, [self] {
        if (self) self->restartBrowsing();
    });
}

void DrovikPTZClient::restartBrowsing() {
    if (isStopped_) return;
    browser_.reset();
    startBrowsing();
}

void DrovikPTZClient::applyDiscovered(const std::vector<DiscoveredService>& services) {
    // Stored before the connection check, because reconnectAfterDelay() picks from this list when
    // its timer fires and needs the newest one.
    discovered_ = services;
    // A connection, in whatever state, is kept even when its service has left.
    if (connection_) return;
    if (discovered_.empty()) {
        setStatus(lookingStatus);
        return;
    }
    setStatus(foundStatus);
    // This may run while a reconnect timer is pending. That timer then finds connection_ set and
    // leaves the new socket alone.
    connectTo(discovered_.front());
}

void DrovikPTZClient::connectTo(const DiscoveredService& service) {
    auto* socket = new QTcpSocket(this);
    // Qt's own buffer holds at most one read's worth; the line buffer bounds the rest.
    socket->setReadBufferSize(readSize);
    connect(socket, &QTcpSocket::connected, this, &DrovikPTZClient::didConnect);
    connect(socket, &QTcpSocket::readyRead, this, &DrovikPTZClient::readAvailable);
    // Both signals are needed: a refused connection reports only an error, while a connection that
    // was up may report an error and then a disconnect. handleDisconnect() acts on the first and
    // ignores the second.
    connect(socket, &QTcpSocket::disconnected, this, &DrovikPTZClient::handleDisconnect);
    connect(socket, &QTcpSocket::errorOccurred, this, &DrovikPTZClient::handleDisconnect);
    connection_ = socket;
    connectionWasUp_ = false;
    socket->connectToHost(service.host, service.port);
}

void DrovikPTZClient::didConnect() {
    connectionWasUp_ = true;
    setStatus(connectedStatus);
}

void DrovikPTZClient::readAvailable() {
    while (connection_ && connection_->bytesAvailable() > 0) {
        const QByteArray chunk = connection_->read(readSize);
        if (chunk.isEmpty()) break;
        for (const QByteArray& line : buffer_.append(chunk)) {
            const auto update = DrovikPTZProtocol::decode(line);
            // A line that does not decode changes nothing, so the limits from the last good line
            // stay in force.
            if (!update) continue;
            panSpeedMax_ = clampSpeed(update->panSpeed, VISCAIPClient::minPanTiltSpeed, VISCAIPClient::maxPanTiltSpeed);
            // Each limit is announced before the next is stored, and also when its value is
            // unchanged. A listener to this signal therefore still reads the previous tilt and
            // zoom limits.
            emit panSpeedMaxChanged(panSpeedMax_);
            tiltSpeedMax_ = clampSpeed(update->tiltSpeed, VISCAIPClient::minPanTiltSpeed, maxTiltSpeed);
            emit tiltSpeedMaxChanged(tiltSpeedMax_);
            zoomSpeedMax_ = clampSpeed(update->zoomSpeed, 0, VISCAIPClient::maxZoomSpeed);
            emit zoomSpeedMaxChanged(zoomSpeedMax_);
        }
    }
}

void DrovikPTZClient::handleDisconnect() {
    // The second signal for the same socket ends here, since the first one has already cleared
    // connection_.
    if (isStopped_ || !connection_) return;
    // What arrived before the end is applied first.
    readAvailable();
    QTcpSocket* socket = connection_;
    const bool wasConnected = connectionWasUp_;
    connectionWasUp_ = false;
    // Cleared before the socket is aborted, so the client already counts as unconnected. The
    // socket is deleted later because one of its own signals may be running this method.
    connection_ = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    // A half line from the old connection must not be joined to the first bytes of the next.
    buffer_.clear();
    // A connection that never came up keeps the status it had.
    if (wasConnected) setStatus(disconnectedStatus);
    reconnectAfterDelay();
}

void DrovikPTZClient::reconnectAfterDelay() {
    QPointer<DrovikPTZClient> self(this);
    reconnectTimer_.cancel();
    reconnectTimer_ = scheduler_.after(reconnectDelay, [self] {
        // The state is checked when the timer fires, not when it is set, as a browse result may
        // have opened a connection during the delay.
        if (!self || self->isStopped_ || self->connection_) return;
        if (self->discovered_.empty()) {
            self->setStatus(self->browser_ ? lookingStatus : notFoundStatus);
            // No new timer is needed here: the next non-empty browse result connects through
            // applyDiscovered().
            return;
        }
        self->connectTo(self->discovered_.front());
    });
}

} // namespace kalmo
