#pragma once

#include "cameras/BoundedLineBuffer.h"
#include "cameras/ServiceDiscovery.h"
#include "core/Scheduler.h"

#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QString>
#include <memory>
#include <vector>



namespace kalmo {

// The client of the companion PTZ application: finds it on the local network
// ("_drovikptz._tcp"), connects over TCP and reads its JSON speed lines, publishing
// the highest pan, tilt and zoom speeds and a status text. It never sends anything.
//
// The companion is a peer nobody vouches for: its speeds are clamped to what a VISCA
// command can carry (pan 1 to 24, tilt 1 to 23, zoom 0 to 7) and one line may be at
// most maxLineBytes long (a longer one is thrown away as it arrives). A lost connection
// shows in the status and is retried after reconnectDelay; a failed browse, or one
// that service discovery cannot start (no daemon yet), is restarted after
// browserRestartDelay. Without service discovery the client logs once and says it found
// nothing until a browse starts. Main thread.
class DrovikPTZClient : public QObject {
    Q_OBJECT
public:
    static const QString serviceType;
    static const QString lookingStatus;
    static const QString foundStatus;
    static const QString connectedStatus;
    static const QString disconnectedStatus;
    static const QString notFoundStatus;
    static constexpr double browserRestartDelay = 5.0;
    static constexpr double reconnectDelay = 3.0;
    static constexpr qint64 readSize = 16384;
    static constexpr qsizetype maxLineBytes = 65536;
    static constexpr int initialPanSpeedMax = 24;
    static constexpr int initialTiltSpeedMax = 23;
    static constexpr int initialZoomSpeedMax = 7;

    DrovikPTZClient(Scheduler& scheduler, ServiceDiscovery* discovery, QObject* parent = nullptr);
    ~DrovikPTZClient() override;

    int panSpeedMax() const { return panSpeedMax_; }
    int tiltSpeedMax() const { return tiltSpeedMax_; }
    int zoomSpeedMax() const { return zoomSpeedMax_; }
    const QString& status() const { return status_; }
    bool isConnected() const;
    bool hasConnection() const { return connection_ != nullptr; }
    bool isBrowsing() const { return browser_ != nullptr; }

    // Starts browsing, once; later calls do nothing.
    void start();

signals:
    void panSpeedMaxChanged(int speed);
    void tiltSpeedMaxChanged(int speed);
    void zoomSpeedMaxChanged(int speed);
    void statusChanged(const QString& status);

private:
    void startBrowsing();
    void browserFailed();
    void restartBrowsing();
    void applyDiscovered(const std::vector<DiscoveredService>& services);
    void connectTo(const DiscoveredService& service);
    void didConnect();
    void readAvailable();
    void handleDisconnect();
    void reconnectAfterDelay();
    void setStatus(const QString& status);

    Scheduler& scheduler_;
    ServiceDiscovery* discovery_;
    int panSpeedMax_ = initialPanSpeedMax;
    int tiltSpeedMax_ = initialTiltSpeedMax;
    int zoomSpeedMax_ = initialZoomSpeedMax;
    QString status_;
    std::shared_ptr<void> browser_;
    QPointer<QTcpSocket> connection_;
    bool connectionWasUp_ = false;
    BoundedLineBuffer buffer_{maxLineBytes};
    bool isStopped_ = true;
    bool unavailableLogged_ = false;
    std::vector<DiscoveredService> discovered_;
    TimerHandle restartTimer_;
    TimerHandle reconnectTimer_;
};

} // namespace kalmo
