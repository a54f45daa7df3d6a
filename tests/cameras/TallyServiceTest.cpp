#include "cameras/CamerasFakes.h"
#include "cameras/KalmoTallyBroadcaster.h"
#include "cameras/TallyClientHub.h"

#include <QTcpSocket>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <map>
#include <poll.h>
#include <sys/socket.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {
// One tally listener: the lines it got, each without its line feed.
class Listener {
public:
    // `from` is the local address it connects from (any 127.x.y.z on loopback); a
    // `receiveBuffer` in bytes (with `from`) makes the kernel's side of it small.
    explicit Listener(quint16 port, bool reads = true, const QHostAddress& from = {}, int receiveBuffer = 0) {
        if (!reads) socket.setReadBufferSize(1);  // takes a byte and then nothing more
        if (!from.isNull()) socket.bind(from, 0);
        if (receiveBuffer > 0)
            ::setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        QObject::connect(&socket, &QTcpSocket::readyRead, [this, reads] {
            if (!reads) return;
            pending += socket.readAll();
            for (qsizetype feed; (feed = pending.indexOf('\n')) >= 0;) {
                lines.push_back(pending.left(feed));
                pending.remove(0, feed + 1);
            }
        });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    bool connected() const { return socket.state() == QAbstractSocket::ConnectedState; }

    QTcpSocket socket;
    QByteArray pending;
    std::vector<QByteArray> lines;
};

QByteArray lineOf(const QStringList& program, const QStringList& preview, const QStringList& inputs) {
    QByteArray line = KalmoTallyProtocol::encodeLine({1, program, preview, inputs}).value();
    line.chop(1);
    return line;
}
} // namespace

class TallyService : public ::testing::Test {
protected:
    TallyService() { service.start(); }
    // Listeners connected and accepted by the service.
    std::vector<std::unique_ptr<Listener>> connect(int n) {
        const int expected = service.clientCount() + n;
        std::vector<std::unique_ptr<Listener>> out;
        for (int i = 0; i < n; ++i) out.push_back(std::make_unique<Listener>(service.port()));
        EXPECT_TRUE(waitFor([&] { return service.clientCount() == expected; }));
        return out;
    }
    static bool allHave(const std::vector<std::unique_ptr<Listener>>& listeners, std::size_t lines) {
        return std::all_of(listeners.begin(), listeners.end(), [&](const auto& l) { return l->lines.size() >= lines; });
    }

    FakeServiceDiscovery discovery;
    KalmoTallyBroadcaster service{&discovery, QHostAddress::LocalHost};
};

TEST_F(TallyService, AnnouncedUnderTheHostNameWithItsPort) {
    ASSERT_TRUE(service.isListening());
    const auto announced = discovery.liveAnnouncements();
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].type, "_kalmotally._tcp");
    EXPECT_EQ(announced[0].port, service.port());
    EXPECT_EQ(announced[0].name, KalmoTallyBroadcaster::serviceName());
    EXPECT_FALSE(announced[0].name.isEmpty());
}

TEST_F(TallyService, ManyListenersGetEachChangeOnceAndANewcomerTheNewestLine) {
    auto listeners = connect(40);
    settle(50);
    EXPECT_TRUE(allHave(listeners, 0) && listeners[0]->lines.empty()) << "nothing before the first publish";

    service.publish({"A", "C"}, {"B"}, {"A", "B", "C"});
    ASSERT_TRUE(waitFor([&] { return allHave(listeners, 1); }));
    const QByteArray first = R"({"v":1,"program":["A","C"],"preview":["B"],"inputs":["A","B","C"]})";
    for (const auto& l : listeners) EXPECT_EQ(l->lines, std::vector<QByteArray>{first});

    // The same state again: nothing is sent.
    service.publish({"A", "C"}, {"B"}, {"A", "B", "C"});
    // A newcomer gets the newest line at once.
    auto late = connect(1);
    ASSERT_TRUE(waitFor([&] { return allHave(late, 1); }));
    EXPECT_EQ(late[0]->lines, std::vector<QByteArray>{first});

    service.publish({"B"}, {}, {"A", "B", "C"});
    ASSERT_TRUE(waitFor([&] { return allHave(listeners, 2) && allHave(late, 2); }));
    settle(50);
    const QByteArray second = R"({"v":1,"program":["B"],"preview":[],"inputs":["A","B","C"]})";
    for (const auto& l : listeners) EXPECT_EQ(l->lines, (std::vector<QByteArray>{first, second}));
    EXPECT_EQ(late[0]->lines, (std::vector<QByteArray>{first, second}));
}

TEST_F(TallyService, NamesWithQuotesLineFeedsAndOtherScriptsArriveIntact) {
    const QStringList names{"He said \"go\"", "two\nlines", "back\\slash", "Kamera \u00FC \u2014 \U0001F3A5", "tab\there",
                            "same", "same"};
    auto listeners = connect(2);
    service.publish({names[1], names[3]}, {names[0]}, names);
    ASSERT_TRUE(waitFor([&] { return allHave(listeners, 1); }));
    settle(50);
    for (const auto& l : listeners) {
        ASSERT_EQ(l->lines.size(), 1u) << "one message, ended at its own line feed";
        EXPECT_TRUE(l->pending.isEmpty());
        const auto json = nlohmann::json::parse(l->lines[0].toStdString());
        std::vector<std::string> inputs = json.at("inputs");
        ASSERT_EQ(inputs.size(), std::size_t(names.size()));
        for (int i = 0; i < names.size(); ++i) EXPECT_EQ(QString::fromStdString(inputs[std::size_t(i)]), names[i]);
        EXPECT_EQ(json.at("program").size(), 2u);
        EXPECT_EQ(json.at("preview")[0], names[0].toStdString());
    }
}

TEST_F(TallyService, AListenerThatNeverReadsIsDroppedWhileTheOthersKeepReceiving) {
    auto readers = connect(4);
    std::vector<std::unique_ptr<Listener>> stalled;
    stalled.push_back(std::make_unique<Listener>(service.port(), false));
    ASSERT_TRUE(waitFor([&] { return service.clientCount() == 5; }));

    // Big lines, one change at a time, each read by the readers before the next.
    const QString filler(4000, QChar(u'x'));
    std::size_t published = 0;
    while (service.clientCount() == 5 && published < 400) {
        ++published;
        service.publish({QString::number(published)}, {}, {filler, QString::number(published)});
        ASSERT_TRUE(waitFor([&] { return allHave(readers, published); })) << "update " << published;
    }
    EXPECT_EQ(service.clientCount(), 4) << "the stalled listener was dropped";
    EXPECT_LT(published, 400u);
    // The others go on as before.
    service.publish({"after"}, {}, {"after"});
    ASSERT_TRUE(waitFor([&] { return allHave(readers, published + 1); }));
    for (const auto& r : readers) EXPECT_EQ(r->lines.size(), published + 1);
}

TEST_F(TallyService, WhatAListenerSendsIsIgnoredAndItStaysServed) {
    auto listeners = connect(1);
    listeners[0]->socket.write(QByteArray(1 << 20, 'q'));
    listeners[0]->socket.write("{\"v\":1}\n");
    service.publish({"A"}, {}, {"A"});
    ASSERT_TRUE(waitFor([&] { return allHave(listeners, 1) && listeners[0]->socket.bytesToWrite() == 0; }));
    service.publish({"B"}, {}, {"B"});
    ASSERT_TRUE(waitFor([&] { return allHave(listeners, 2); }));
    EXPECT_EQ(service.clientCount(), 1);
    EXPECT_EQ(listeners[0]->lines.back(), lineOf({"B"}, {}, {"B"}));
}

// Connections that never read, from several loopback addresses (every loopback client
// would otherwise share 127.0.0.1), and real clients beside them.
class TallyServiceLimits : public TallyService {
protected:
    static QHostAddress address(int n) { return QHostAddress(QStringLiteral("127.0.%1.%2").arg(1 + n / 200).arg(1 + n % 200)); }
    // `n` idle connections from address(from), each accepted before the next connects,
    // so the service sees them in this order.
    void connectIdle(int n, int from, int receiveBuffer = 0) {
        for (int i = 0; i < n; ++i) {
            const int expected = service.clientCount() + 1;
            idle.push_back(std::make_unique<Listener>(service.port(), false, address(from), receiveBuffer));
            idleFrom.push_back(from);
            ASSERT_TRUE(waitFor([&] { return service.clientCount() == expected; }));
        }
    }
    // Closed by the service. A listener that does not read never hears of it through Qt,
    // so the socket itself is asked.
    static bool closed(const Listener& l) {
        if (l.socket.state() == QAbstractSocket::UnconnectedState) return true;
        pollfd p{int(l.socket.socketDescriptor()), POLLRDHUP, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
    }
    std::vector<std::size_t> closedIdle() const {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < idle.size(); ++i)
            if (closed(*idle[i])) out.push_back(i);
        return out;
    }
    // The open idle connections of each address.
    std::map<int, int> openIdleByAddress() const {
        std::map<int, int> out;
        for (std::size_t i = 0; i < idle.size(); ++i)
            if (!closed(*idle[i])) ++out[idleFrom[i]];
        return out;
    }
    // Idle connection `i` sends a few bytes. The service sees them while it accepts the
    // connections that follow, so it is not the quietest any more.
    void speak(std::size_t i) {
        idle[i]->socket.write("hello");
        ASSERT_TRUE(waitFor([&] { return idle[i]->socket.bytesToWrite() == 0; }));
    }
    // A reading client from address(from), accepted and given the newest line.
    std::unique_ptr<Listener> realClient(int from) {
        auto l = std::make_unique<Listener>(service.port(), true, address(from));
        EXPECT_TRUE(waitFor([&] { return l->lines.size() == 1; })) << "the newcomer is served";
        return l;
    }

    std::vector<std::unique_ptr<Listener>> idle;
    std::vector<int> idleFrom;  // the address number of each
};

TEST_F(TallyServiceLimits, OneAddressHoldsItsShareAndItsQuietestMakesRoomForItsNewest) {
    service.publish({"A"}, {}, {"A"});
    const int busy = 0;
    connectIdle(3, busy);
    // The first of the busy address speaks up: the second one is now its quietest.
    speak(0);
    connectIdle(TallyClientHub::maxClientsPerAddress - 3, busy);
    connectIdle(3, 1);

    auto newcomer = realClient(busy);
    ASSERT_TRUE(waitFor([&] { return closedIdle().size() == 1; }));
    EXPECT_EQ(closedIdle(), std::vector<std::size_t>{1});
    EXPECT_EQ(service.clientCount(), TallyClientHub::maxClientsPerAddress + 3);
    // The other address keeps all of its own.
    for (std::size_t i = std::size_t(TallyClientHub::maxClientsPerAddress); i < idle.size(); ++i)
        EXPECT_FALSE(closed(*idle[i])) << i;
    service.publish({"B"}, {}, {"A", "B"});
    ASSERT_TRUE(waitFor([&] { return newcomer->lines.size() == 2; }));
}

TEST_F(TallyServiceLimits, AHostOnSeveralAddressesCannotPushOffAClientThatOnlyReads) {
    // A tally client that only reads connects first. A host then fills the table from
    // five addresses and sends a byte on each connection now and then.
    service.publish({"A"}, {}, {"A"});
    auto reader = realClient(0);
    const int hostAddresses = 5;
    for (int a = 1; a <= hostAddresses; ++a) connectIdle((TallyClientHub::maxClients - 1) / hostAddresses, a);
    ASSERT_EQ(service.clientCount(), TallyClientHub::maxClients);
    for (std::size_t i = 0; i < idle.size(); ++i) speak(i);
    settle(100);

    // Each newcomer closes the quietest connection of the address that holds the most
    // (its own counted with it).
    struct Step {
        const char* name;
        int from;
    };
    const Step steps[] = {
        {"from one of the host's addresses", 1},
        {"from an address of its own", 20},
        {"from another of the host's", 3},
        {"from yet another address", 21},
        {"from the host's first again", 1},
    };
    std::vector<std::unique_ptr<Listener>> newcomers;
    std::map<int, int> readersFrom{{0, 1}};
    for (const Step& step : steps) {
        std::map<int, int> held = openIdleByAddress();
        for (const auto& [a, n] : readersFrom) held[a] += n;
        ++held[step.from];
        int most = 0;
        for (const auto& [a, n] : held) most = std::max(most, n);
        const auto before = closedIdle();
        newcomers.push_back(realClient(step.from));
        ASSERT_TRUE(waitFor([&] { return closedIdle().size() == before.size() + 1; })) << step.name;
        std::size_t gone = 0;
        for (std::size_t i : closedIdle())
            if (std::find(before.begin(), before.end(), i) == before.end()) gone = i;
        EXPECT_EQ(held[idleFrom[gone]], most) << step.name << ": closed from address " << idleFrom[gone];
        EXPECT_FALSE(closed(*reader)) << step.name;
        EXPECT_EQ(service.clientCount(), TallyClientHub::maxClients) << step.name;
        ++readersFrom[step.from];
    }
    service.publish({"B"}, {}, {"A", "B"});
    ASSERT_TRUE(waitFor([&] { return reader->lines.size() == 2 && allHave(newcomers, 2); }));
}

TEST_F(TallyServiceLimits, AnAddressesOnlyConnectionIsNeverClosedForAnother) {
    service.publish({"A"}, {}, {"A"});
    for (int a = 0; a < TallyClientHub::maxClients; ++a) connectIdle(1, a);

    // Every address holds one: a newcomer from an address of its own is turned away.
    auto stranger = std::make_unique<Listener>(service.port(), true, address(TallyClientHub::maxClients + 5));
    ASSERT_TRUE(waitFor([&] { return closed(*stranger); })) << "turned away";
    settle(50);
    EXPECT_TRUE(stranger->lines.empty());
    EXPECT_TRUE(closedIdle().empty()) << "no one made room for it";
    EXPECT_EQ(service.clientCount(), TallyClientHub::maxClients);

    // One from an address that holds one takes the place of that address's own.
    auto again = realClient(7);
    ASSERT_TRUE(waitFor([&] { return closedIdle() == std::vector<std::size_t>{7}; }));
    EXPECT_EQ(service.clientCount(), TallyClientHub::maxClients);
}

TEST_F(TallyServiceLimits, AClientWhoseLinesTheKernelTakesOutlivesConnectionsThatStoppedTakingThem) {
    // One address holds its share: a client that reads, then connections that read
    // nothing (with little room in the kernel for them) and spoke once, after it.
    service.publish({"A"}, {}, {"A"});
    const int shared = 0;
    auto reader = realClient(shared);
    connectIdle(TallyClientHub::maxClientsPerAddress - 1, shared, 4096);
    for (std::size_t i = 0; i < idle.size(); ++i) speak(i);
    settle(100);

    // Big lines, each read by the reader before the next: the kernel takes every one
    // for the reader, and soon none for the others (well before they are dropped).
    const QString filler(48 * 1024, QChar(u'x'));
    for (int n = 1; n <= 4; ++n) {
        service.publish({QString::number(n)}, {}, {filler, QString::number(n)});
        ASSERT_TRUE(waitFor([&] { return reader->lines.size() == std::size_t(n) + 1; })) << n;
    }
    ASSERT_EQ(service.clientCount(), TallyClientHub::maxClientsPerAddress) << "nobody was dropped yet";

    // A newcomer of that address closes one that stopped taking lines (which cannot
    // tell, its queue being full), not the reader, which gets every change from here on.
    auto newcomer = realClient(shared);
    EXPECT_EQ(service.clientCount(), TallyClientHub::maxClientsPerAddress);
    service.publish({"B"}, {}, {"A", "B"});
    ASSERT_TRUE(waitFor([&] { return reader->lines.size() == 6 && newcomer->lines.size() == 2; }));
    EXPECT_FALSE(closed(*reader));
}

TEST_F(TallyService, StopDropsEveryListenerAndAStartListensAfreshKeepingTheNewestLine) {
    auto listeners = connect(3);
    service.publish({"A"}, {}, {"A"});
    ASSERT_TRUE(waitFor([&] { return allHave(listeners, 1); }));
    service.stop();
    EXPECT_FALSE(service.isListening());
    EXPECT_TRUE(discovery.liveAnnouncements().empty());
    ASSERT_TRUE(waitFor([&] {
        return std::all_of(listeners.begin(), listeners.end(),
                           [](const auto& l) { return l->socket.state() == QAbstractSocket::UnconnectedState; });
    }));

    service.start();
    ASSERT_TRUE(service.isListening());
    ASSERT_EQ(discovery.liveAnnouncements().size(), 1u);
    EXPECT_EQ(discovery.liveAnnouncements()[0].port, service.port());
    auto again = connect(1);
    ASSERT_TRUE(waitFor([&] { return allHave(again, 1); }));
    EXPECT_EQ(again[0]->lines[0], lineOf({"A"}, {}, {"A"}));
    service.publish({"A"}, {}, {"A"});
    settle(50);
    EXPECT_EQ(again[0]->lines.size(), 1u) << "the same state is still not sent again";
}

TEST(TallyServiceWithoutDiscovery, IsStillReachableOnItsPort) {
    FakeServiceDiscovery discovery;
    discovery.available = false;
    KalmoTallyBroadcaster service(&discovery, QHostAddress::LocalHost);
    service.start();
    ASSERT_TRUE(service.isListening());
    EXPECT_FALSE(service.isAnnounced());
    Listener listener(service.port());
    ASSERT_TRUE(waitFor([&] { return service.clientCount() == 1; }));
    service.publish({"A"}, {"B"}, {"A", "B"});
    ASSERT_TRUE(waitFor([&] { return listener.lines.size() == 1; }));
}

namespace {
// A hub that sees a client come from the address the test gave to the client's port:
// stand-ins for hosts that loopback cannot hold (many IPv6 addresses of one /64).
class HubWithAddresses : public TallyClientHub {
public:
    std::map<quint16, QHostAddress> addressOfPort;

protected:
    QHostAddress peerAddressOf(const QTcpSocket& client) const override {
        const auto it = addressOfPort.find(client.peerPort());
        return it == addressOfPort.end() ? client.peerAddress() : it->second;
    }
};

bool closedByPeer(const Listener& l) {
    if (l.socket.state() == QAbstractSocket::UnconnectedState) return true;
    pollfd p{int(l.socket.socketDescriptor()), POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}
} // namespace

TEST(TallyClientHubHosts, AHostWithManyIPv6AddressesOfOneSlash64HoldsOneAddresssShare) {
    HubWithAddresses hub;
    const quint16 port = hub.listen(QHostAddress::LocalHost).port;
    ASSERT_NE(port, 0);
    hub.broadcast({1, {"A"}, {}, {"A"}});
    const auto connectAs = [&](const QString& address, bool reads) {
        auto l = std::make_unique<Listener>(port, reads, QHostAddress(QHostAddress::LocalHost));
        hub.addressOfPort[l->socket.localPort()] = QHostAddress(address);
        return l;
    };
    // A tally client on another network, then a host connecting from 100 addresses of
    // its /64, one after another, never reading.
    auto reader = connectAs("2001:db8:0:2::1", true);
    ASSERT_TRUE(waitFor([&] { return reader->lines.size() == 1; }));
    std::vector<std::unique_ptr<Listener>> host;
    for (int i = 0; i < 100; ++i) {
        host.push_back(connectAs(QStringLiteral("2001:db8:0:1:%1::%2").arg(i % 7, 0, 16).arg(i + 1, 0, 16), false));
        const int expected = 1 + std::min(i + 1, TallyClientHub::maxClientsPerAddress);
        ASSERT_TRUE(waitFor([&] {
            return hub.clientCount() == expected &&
                   (i < TallyClientHub::maxClientsPerAddress ||
                    closedByPeer(*host[std::size_t(i - TallyClientHub::maxClientsPerAddress)]));
        })) << "connection " << i;
    }
    EXPECT_EQ(hub.clientCount(), 1 + TallyClientHub::maxClientsPerAddress) << "one address's share";
    EXPECT_FALSE(closedByPeer(*reader));
    EXPECT_FALSE(closedByPeer(*host.back())) << "the host's newest is kept";

    // A client from a third network gets in beside them, and both readers get the next line.
    auto other = connectAs("2001:db8:0:3::1", true);
    ASSERT_TRUE(waitFor([&] { return other->lines.size() == 1; }));
    EXPECT_EQ(hub.clientCount(), 2 + TallyClientHub::maxClientsPerAddress);
    hub.broadcast({1, {"B"}, {}, {"A", "B"}});
    ASSERT_TRUE(waitFor([&] { return reader->lines.size() == 2 && other->lines.size() == 2; }));
}
