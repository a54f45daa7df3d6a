#pragma once

// Stand-ins for the peers of the camera and tally components: a PTZ camera on loopback
// UDP, service discovery, a joystick device; and waiting on the event loop.

#include "cameras/JoystickInput.h"
#include "cameras/ServiceDiscovery.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <functional>
#include <memory>
#include <vector>

namespace kalmo::test {

// Runs the event loop until `done` or `ms` have passed; done() at the end.
inline bool waitFor(const std::function<bool()>& done, int ms = 5000) {
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Lets the event loop run for a while, to show that something does not arrive.
inline void settle(int ms = 100) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// "81 01 06 01" -> the bytes.
inline QByteArray hexBytes(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }
inline QString hexText(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex(' ').toUpper()); }

// A PTZ camera on loopback: keeps every datagram it gets and answers each VISCA
// command as a camera does, with an acknowledgement and a completion.
class FakeVISCACamera {
public:
    FakeVISCACamera() {
        socket_.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&socket_, &QUdpSocket::readyRead, [this] {
            while (socket_.hasPendingDatagrams()) {
                const QNetworkDatagram d = socket_.receiveDatagram();
                packets.push_back(d.data());
                if (d.data().size() >= 8 && d.data()[0] == char(0x01)) {
                    const QByteArray sequence = d.data().mid(4, 4);
                    for (const char* reply : {"90 41 FF", "90 51 FF"}) {
                        QByteArray answer = hexBytes("01 11 00 03") + sequence + hexBytes(reply);
                        socket_.writeDatagram(answer, d.senderAddress(), quint16(d.senderPort()));
                    }
                }
            }
        });
    }
    quint16 port() const { return socket_.localPort(); }
    bool waitForPackets(std::size_t n) {
        return waitFor([&] { return packets.size() >= n; });
    }
    std::vector<QString> packetTexts() const {
        std::vector<QString> out;
        for (const auto& p : packets) out.push_back(hexText(p));
        return out;
    }

    std::vector<QByteArray> packets;

private:
    QUdpSocket socket_;
};

// Service discovery inside the test: browses see what the test announces with
// setServices(), announcements are listed while their handle lives.
class FakeServiceDiscovery final : public ServiceDiscovery {
public:
    struct Browser {
        QString type;
        BrowseHandler onChange;
        FailureHandler onFailure;
    };
    struct Announced {
        QString name;
        QString type;
        quint16 port = 0;
    };

    std::shared_ptr<void> browse(const QString& type, BrowseHandler onChange, FailureHandler onFailure) override {
        ++browseCalls;
        if (!available) return nullptr;
        auto b = std::make_shared<Browser>(Browser{type, std::move(onChange), std::move(onFailure)});
        browsers.push_back(b);
        return b;
    }
    std::shared_ptr<void> announce(const QString& name, const QString& type, quint16 port) override {
        if (!available) return nullptr;
        auto a = std::make_shared<Announced>(Announced{name, type, port});
        announced.push_back(a);
        return a;
    }
    QString unavailableReason() const override { return available ? QString() : QStringLiteral("Daemon not running"); }

    void setServices(const QString& type, const std::vector<DiscoveredService>& services) {
        for (const auto& weak : browsers)
            if (auto b = weak.lock(); b && b->type == type) b->onChange(services);
    }
    void failBrowsers() {
        for (const auto& weak : browsers)
            if (auto b = weak.lock()) b->onFailure();
    }
    int liveBrowsers() const {
        int n = 0;
        for (const auto& weak : browsers) n += weak.expired() ? 0 : 1;
        return n;
    }
    std::vector<Announced> liveAnnouncements() const {
        std::vector<Announced> out;
        for (const auto& weak : announced)
            if (auto a = weak.lock()) out.push_back(*a);
        return out;
    }

    bool available = true;
    int browseCalls = 0;
    std::vector<std::weak_ptr<Browser>> browsers;
    std::vector<std::weak_ptr<Announced>> announced;
};

// The companion PTZ application on loopback: a TCP server that announces itself
// through a fake browser and speaks over the connection it accepts.
class FakeCompanion {
public:
    FakeCompanion() { server.listen(QHostAddress::LocalHost, 0); }
    DiscoveredService service(const QString& name = QStringLiteral("Drovik Studio")) const {
        return {name, QStringLiteral("127.0.0.1"), server.serverPort()};
    }
    // Announces itself under `type` and takes the connection that follows; null when
    // none came.
    QTcpSocket* announceAndAccept(FakeServiceDiscovery& discovery, const QString& type) {
        discovery.setServices(type, {service()});
        if (!waitFor([&] { return server.hasPendingConnections(); })) return nullptr;
        return server.nextPendingConnection();
    }
    static void send(QTcpSocket* peer, const QByteArray& bytes) {
        peer->write(bytes);
        peer->flush();
    }

    QTcpServer server;
};

// A joystick the test moves by hand.
class FakeJoystickInput final : public JoystickInput {
public:
    int open(Handlers h) override {
        ++openCalls;
        if (failWith == 0) handlers = std::move(h);
        return failWith;
    }
    void plug(int device, const std::vector<JoystickAxisValue>& resting) { handlers.deviceAdded(device, resting); }
    void move(int device, const JoystickAxisValue& value) { handlers.axisMoved(device, value); }
    void unplug(int device) { handlers.deviceRemoved(device); }

    int failWith = 0;
    int openCalls = 0;
    Handlers handlers;
};

} // namespace kalmo::test
