/*
 * Runs the tally service from the outside: a hub object living on its own thread does the network
 * work, and this class posts calls to it. Starting, stopping and asking for the latest update wait
 * for the hub's answer, while publishing only queues the update and returns. The calls that wait
 * must not come from the hub's own thread, where they would block forever.
 */
#include "cameras/KalmoTallyBroadcaster.h"

#include "cameras/ServiceDiscovery.h"
#include "cameras/TallyClientHub.h"
#include "core/Log.h"

#include <QSysInfo>
#include <QThread>

namespace kalmo {

const QString KalmoTallyBroadcaster::serviceType = QStringLiteral("_kalmotally._tcp");
const QString KalmoTallyBroadcaster::threadName = QStringLiteral("com.mervaloft.kalmo.tally");
const QString KalmoTallyBroadcaster::startFailedText = QStringLiteral("Kalmo tally broadcaster could not start: ");

namespace {
const QLoggingCategory& log() { return logCategory("KalmoTallyBroadcaster"); }
} // namespace

KalmoTallyBroadcaster::KalmoTallyBroadcaster(ServiceDiscovery* discovery, const QHostAddress& listenAddress)
    : discovery_(discovery), listenAddress_(listenAddress), thread_(std::make_unique<QThread>()),
      hub_(new TallyClientHub) {
    thread_->setObjectName(threadName);
    hub_->moveToThread(thread_.get());
    thread_->start();
}

KalmoTallyBroadcaster::~KalmoTallyBroadcaster() {
    stop();
    // The hub goes on its own thread as the thread ends.
    hub_->deleteLater();
    thread_->quit();
    thread_->wait();
}

QString KalmoTallyBroadcaster::serviceName() {
    const QString host = QSysInfo::machineHostName();
    return host.isEmpty() ? QStringLiteral("Kalmo") : host;
}

void KalmoTallyBroadcaster::start() {
    stop();
    TallyClientHub::ListenResult result;
    const QHostAddress address = listenAddress_;
    QMetaObject::invokeMethod(
        hub_, [hub = hub_, address] { return hub->listen(address); }, Qt::BlockingQueuedConnection, &result);
    // Port 0 marks a failed listen; port_ is then still 0 from stop(), so isListening() is false.
    if (result.port == 0) {
        qCWarning(log()).noquote() << startFailedText + result.error;
        return;
    }
    port_ = result.port;
    if (discovery_) announcement_ = discovery_->announce(serviceName(), serviceType, port_);
    // stop() has cleared announcement_, so null here means that this start was not announced.
    // Listening goes on regardless, and the reason is logged only the first time.
    if (!announcement_ && !announceFailureLogged_) {
        announceFailureLogged_ = true;
        const QString reason = discovery_ ? discovery_->unavailableReason() : QStringLiteral("no service discovery");
        qCInfo(log()).noquote() << QStringLiteral("tally service not announced (%1); listening on port %2")
                                       .arg(reason)
                                       .arg(port_);
    }
}

void KalmoTallyBroadcaster::stop() {
    // The announcement is withdrawn before the listener closes, so the service is not advertised
    // on a port that is already shut.
    announcement_.reset();
    port_ = 0;
    QMetaObject::invokeMethod(hub_, [hub = hub_] { hub->close(); }, Qt::BlockingQueuedConnection);
}

void KalmoTallyBroadcaster::publish(const QStringList& program, const QStringList& preview,
                                    const QStringList& inputs) {
    KalmoTallyProtocol::Update update{1, program, preview, inputs};
    QMetaObject::invokeMethod(hub_, [hub = hub_, update = std::move(update)] { hub->broadcast(update); },
                              Qt::QueuedConnection);
}

int KalmoTallyBroadcaster::clientCount() const { return hub_->clientCount(); }

std::optional<KalmoTallyProtocol::Update> KalmoTallyBroadcaster::latest() const {
    std::optional<KalmoTallyProtocol::Update> result;
    // Queued behind the updates the calling thread has already published, so the answer takes them
    // into account.
    QMetaObject::invokeMethod(hub_, [hub = hub_] { return hub->latest(); }, Qt::BlockingQueuedConnection, &result);
    return result;
}

} // namespace kalmo
