#include "cameras/CamerasFakes.h"
#include "cameras/KalmoTallyBroadcaster.h"
#include "cameras/TallyClientHub.h"

#include <QTcpSocket>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {
// One tally listener: the lines it got, each without its line feed.
class Listener {
public:
    // `from` is the local address it connects from (any 127.x.y.z on loopback).
    explicit Listener(quint16 port, bool reads = true, const QHostAddress& from = {}) {
        if (!reads) socket.setReadBufferSize(1);  // takes a byte and then nothing more
        if (!from.isNull()) socket.bind(from, 0);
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

// Connections that never read or send, from several loopback addresses (every loopback
// client would otherwise share 127.0.0.1).
class TallyServiceLimits : public TallyService {
protected:
    static QHostAddress address(int n) { return QHostAddress(QStringLiteral("127.0.%1.%2").arg(1 + n / 200).arg(1 + n % 200)); }
    // `n` idle connections from `from`, each accepted before the next connects, so the
    // service sees them in this order.
    void connectIdle(int n, const QHostAddress& from) {
        for (int i = 0; i < n; ++i) {
            const int expected = service.clientCount() + 1;
            idle.push_back(std::make_unique<Listener>(service.port(), false, from));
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
    // Idle connection `i` sends a few bytes. The service sees them while it accepts the
    // connections that follow, so it is not the quietest any more.
    void speak(std::size_t i) {
        idle[i]->socket.write("hello");
        ASSERT_TRUE(waitFor([&] { return idle[i]->socket.bytesToWrite() == 0; }));
    }
    // A reading client from `from`, accepted and given the newest line.
    std::unique_ptr<Listener> realClient(const QHostAddress& from) {
        auto l = std::make_unique<Listener>(service.port(), true, from);
        EXPECT_TRUE(waitFor([&] { return l->lines.size() == 1; })) << "the newcomer is served";
        return l;
    }

    std::vector<std::unique_ptr<Listener>> idle;
};

TEST_F(TallyServiceLimits, OneAddressHoldsItsShareAndItsQuietestMakesRoomForItsNewest) {
    service.publish({"A"}, {}, {"A"});
    const QHostAddress busy = address(0);
    connectIdle(3, busy);
    // The first of the busy address speaks up: the second one is now its quietest.
    speak(0);
    connectIdle(TallyClientHub::maxClientsPerAddress - 3, busy);
    connectIdle(3, address(1));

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

TEST_F(TallyServiceLimits, AFullTableMakesRoomForANewClientByClosingTheQuietestConnection) {
    service.publish({"A"}, {}, {"A"});
    // Full: the greatest share from as few addresses as can fill it. The second
    // connection speaks once the first four are in.
    const int perAddress = TallyClientHub::maxClientsPerAddress;
    connectIdle(4, address(0));
    speak(1);
    connectIdle(perAddress - 4, address(0));
    for (int a = 1; a * perAddress < TallyClientHub::maxClients; ++a)
        connectIdle(std::min(perAddress, TallyClientHub::maxClients - a * perAddress), address(a));
    ASSERT_EQ(service.clientCount(), TallyClientHub::maxClients);

    struct Step {
        const char* name;
        std::size_t closed;  // which idle connection makes room
    };
    const Step steps[] = {
        {"the oldest silent one goes first", 0},
        {"one that spoke is kept; the next oldest goes", 2},
        {"the next newcomer takes the following one", 3},
    };
    std::vector<std::unique_ptr<Listener>> newcomers;
    std::vector<std::size_t> expectedClosed;
    for (const Step& step : steps) {
        newcomers.push_back(realClient(QHostAddress(QStringLiteral("127.0.9.%1").arg(newcomers.size() + 1))));
        expectedClosed.push_back(step.closed);
        ASSERT_TRUE(waitFor([&] { return closedIdle() == expectedClosed; })) << step.name;
        EXPECT_EQ(service.clientCount(), TallyClientHub::maxClients) << step.name;
    }
    // Every newcomer is served from then on.
    service.publish({"B"}, {}, {"A", "B"});
    ASSERT_TRUE(waitFor([&] { return allHave(newcomers, 2); }));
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
