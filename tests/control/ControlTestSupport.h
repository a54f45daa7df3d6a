#pragma once

// What the remote-control tests share: their application, and controllers on real
// sockets on loopback that keep what they receive.
#include "control/OSCReceiver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QVariant>
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace kalmo::test {

inline QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "control_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

inline QByteArray bare(const QString& address) {
    QByteArray m;
    OSCReceiver::appendPaddedString(address, m);
    return m;
}

// A controller on a socket of its own (with room for a long burst of feedback) that
// keeps what it receives. It speaks from `from`, any 127.x.y.z: loopback addresses are
// different hosts to the receiver. Once it knows its receiver's port (it spoke to it, or
// a settle named it) it keeps only what comes from there: its port may have been another
// process's peer a moment ago, and that process's listener may still be sending to it.
struct Controller {
    QUdpSocket socket;
    QHostAddress from;
    quint16 receiverPort = 0;
    std::vector<std::pair<QString, std::optional<double>>> received;
    qint64 bytes = 0;
    // Whether the marker of settle(receiver, ...) has come; the marker is not kept.
    bool marked = false;

    explicit Controller(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost)) : from(address) {
        socket.bind(from, 0);
        socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant(8 << 20));
    }
    OSCReceiver::Peer peer() const { return {from, socket.localPort()}; }
    void say(const QByteArray& d, quint16 port) {
        receiverPort = port;
        socket.writeDatagram(d, QHostAddress::LocalHost, port);
    }
    void drain() {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram d = socket.receiveDatagram();
            if (receiverPort != 0 && d.senderPort() != receiverPort) continue;
            if (d.data() == marker()) {
                marked = true;
                continue;
            }
            bytes += d.data().size();
            const auto m = OSCReceiver::parse(d.data());
            received.emplace_back(m ? m->address : QStringLiteral("?"), m ? m->value : std::nullopt);
        }
    }
    static const QByteArray& marker() {
        static const QByteArray m = bare(QStringLiteral("/settled"));
        return m;
    }
    void clear() {
        drain();
        received.clear();
        bytes = 0;
    }
    // The addresses received, in order.
    std::vector<QString> addresses() const {
        std::vector<QString> out;
        for (const auto& [address, value] : received) out.push_back(address);
        return out;
    }
    bool got(const QString& address, double value) const {
        return std::any_of(received.begin(), received.end(),
                           [&](const auto& r) { return r.first == address && r.second == value; });
    }
    std::optional<double> last(const QString& address) const {
        for (auto it = received.rbegin(); it != received.rend(); ++it)
            if (it->first == address) return it->second;
        return std::nullopt;
    }
    int count(const QString& address) const {
        return int(std::count_if(received.begin(), received.end(), [&](const auto& r) { return r.first == address; }));
    }
};

// Lets what is in flight on loopback arrive, and the controllers read it.
inline void settle(const std::vector<Controller*>& controllers, int ms = 150) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    for (Controller* c : controllers) c->drain();
}

// Lets everything `receiver` has sent so far arrive, however long a loaded machine keeps
// it in flight: a marker sent after it comes after it, so each controller reads until
// its marker, then a little longer.
inline void settle(OSCReceiver& receiver, const std::vector<Controller*>& controllers) {
    for (Controller* c : controllers) {
        c->marked = false;
        c->receiverPort = receiver.port();
        receiver.sendDatagrams({Controller::marker()}, {c->peer()});
    }
    QDeadlineTimer deadline(20000);
    const auto allMarked = [&] {
        return std::all_of(controllers.begin(), controllers.end(), [](const Controller* c) { return c->marked; });
    };
    while (!allMarked() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        for (Controller* c : controllers) c->drain();
    }
    settle(controllers, 30);
}

} // namespace kalmo::test
