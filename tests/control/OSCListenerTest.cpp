/*
 * Exercises an OSCReceiver as a UDP listener and as the keeper of a bounded table of peers. The
 * fixture tests send real datagrams over loopback and pump the Qt event loop until the receiver
 * shows their effect, without advancing the scheduler. The peer table tests skip sockets: they
 * hand senders to receive() and move a ManualScheduler's clock just enough to refill the greeting
 * budget. The last test takes a QtScheduler, because it checks how turns of work and socket
 * notifications mix in one event loop.
 */
#include "control/ControlTestSupport.h"
#include "control/OSCReceiver.h"
#include "core/ManualScheduler.h"
#include "core/QtScheduler.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QProcess>
#include <QStandardPaths>
#include <QUdpSocket>
#include <algorithm>
#include <gtest/gtest.h>
#include <map>

using namespace kalmo;
using namespace kalmo::test;

namespace {
// Runs the event loop until `done` or a few seconds have passed.
bool waitFor(const std::function<bool()>& done) {
    QDeadlineTimer deadline(5000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Asks once more, so a condition met by the last pass counts even if the deadline expired with
    // it. done() must therefore bear being called again after it was true.
    return done();
}

// Binding to port 0 lets the system pick an unused port. The probe closes as it goes out of scope,
// which frees the number for the receiver to bind.
quint16 freePort() {
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}
} // namespace

class OSCListener : public ::testing::Test {
protected:
    // The port must be set before start(), which listens on it. A failed assertion here makes
    // GoogleTest skip the test body, so the tests can rely on a listening receiver.
    void SetUp() override {
        app();
        receiver.setPort(freePort());
        receiver.start();
        ASSERT_TRUE(receiver.isListening());
    }
    ManualScheduler scheduler;
    OSCReceiver receiver{scheduler};
};

TEST_F(OSCListener, APeerIsAddedOnceAndItsMessagesReachTheReceiver) {
    QUdpSocket controller;
    controller.bind(QHostAddress::LocalHost, 0);
    controller.writeDatagram(OSCReceiver::encodeMessage("/kalmo/play", 2), QHostAddress::LocalHost,
                             receiver.port());
    ASSERT_TRUE(waitFor([&] { return receiver.lastAddress().has_value(); }));
    EXPECT_EQ(receiver.lastAddress(), QString("/kalmo/play"));
    ASSERT_EQ(receiver.peers().size(), 1u);
    EXPECT_EQ(receiver.peers()[0].port, controller.localPort());

    controller.writeDatagram(QByteArray(), QHostAddress::LocalHost, receiver.port());
    controller.writeDatagram(OSCReceiver::encodeMessage("/other/thing", 1), QHostAddress::LocalHost,
                             receiver.port());
    ASSERT_TRUE(waitFor([&] { return receiver.lastAddress() == QString("/other/thing"); }));
    EXPECT_EQ(receiver.peers().size(), 1u) << "same address and port: no second peer";

    // The explicit length keeps the padding, 9 characters + 3 NULs = 12 bytes. Without a leading
    // slash this is no message; the arrival of the next one shows that reading went on past it.
    controller.writeDatagram(QByteArray("kalmo/cut\0\0\0", 12), QHostAddress::LocalHost, receiver.port());
    controller.writeDatagram(OSCReceiver::encodeMessage("/kalmo/done", 1), QHostAddress::LocalHost,
                             receiver.port());
    ASSERT_TRUE(waitFor([&] { return receiver.lastAddress() == QString("/kalmo/done"); }));
}

TEST_F(OSCListener, MessagesFromOscsendAreRead) {
    const QString oscsend = QStandardPaths::findExecutable("oscsend");
    if (oscsend.isEmpty()) GTEST_SKIP() << "oscsend (liblo-tools) is not installed";
    // execute() blocks until oscsend exits, without turning this event loop; the datagram waits in
    // the socket's buffer until waitFor() runs.
    QProcess::execute(oscsend, {"127.0.0.1", QString::number(receiver.port()), "/kalmo/fader", "f", "0.5"});
    ASSERT_TRUE(waitFor([&] { return receiver.lastAddress() == QString("/kalmo/fader"); }));
    EXPECT_EQ(receiver.peers().size(), 1u);
}

TEST_F(OSCListener, FeedbackReachesEveryPeerInMessageOrder) {
    QUdpSocket a, b;
    a.bind(QHostAddress::LocalHost, 0);
    b.bind(QHostAddress::LocalHost, 0);
    a.writeDatagram(OSCReceiver::encodeMessage("/kalmo/cut", 1), QHostAddress::LocalHost, receiver.port());
    b.writeDatagram(OSCReceiver::encodeMessage("/kalmo/cut", 1), QHostAddress::LocalHost, receiver.port());
    ASSERT_TRUE(waitFor([&] { return receiver.peers().size() == 2; }));
    receiver.send({{"/kalmo/state/program", 1}, {"/kalmo/state/preview", 2}}, receiver.peers());
    for (QUdpSocket* peer : {&a, &b}) {
        std::vector<QString> got;
        // got keeps growing across calls of the condition, so the two messages may come in
        // separate passes. A third datagram read along with them would take the size past two and
        // fail the wait.
        ASSERT_TRUE(waitFor([&] {
            while (peer->hasPendingDatagrams()) got.push_back(OSCReceiver::parse(peer->receiveDatagram().data())->address);
            return got.size() == 2;
        }));
        EXPECT_EQ(got, (std::vector<QString>{"/kalmo/state/program", "/kalmo/state/preview"}));
    }
}

TEST_F(OSCListener, RestartForgetsPeersAndATakenPortLeavesItIdle) {
    QUdpSocket controller;
    controller.writeDatagram(OSCReceiver::encodeMessage("/kalmo/cut", 1), QHostAddress::LocalHost, receiver.port());
    ASSERT_TRUE(waitFor([&] { return !receiver.peers().empty(); }));
    receiver.start();
    EXPECT_TRUE(receiver.peers().empty());
    EXPECT_TRUE(receiver.isListening());

    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress::Any, 0));
    OSCReceiver second(scheduler);
    second.setPort(holder.localPort());
    second.start();
    EXPECT_FALSE(second.isListening());
    EXPECT_TRUE(second.peers().empty());
}

// With maxPeers + 3 senders numbered from 0, three must go. Sender 0 speaks again after each
// newcomer, so the ones silent for longest are 1, 2 and 3, and sender 4 is the quietest one left.
TEST(OSCPeerTable, IsBoundedAndDropsThePeerHeardFromLongestAgo) {
    // Senders are handed over directly: the table's rules, without sockets.
    ManualScheduler scheduler;
    OSCReceiver receiver(scheduler);
    const QByteArray command = OSCReceiver::encodeMessage("/kalmo/timerstop", 1);
    auto sender = [](int n) { return OSCReceiver::Peer{QHostAddress(quint32(0x7f000001u + n)), 9000}; };
    const int total = static_cast<int>(OSCReceiver::maxPeers) + 3;
    for (int n = 0; n < total; ++n) {
        receiver.receive(sender(n), command);
        // The first sender keeps talking; the greeting budget refills meanwhile.
        receiver.receive(sender(0), command);
        // Refills one greeting per newcomer: a sender that meets an empty budget is not taken on
        // as a peer.
        scheduler.advance(1.0 / OSCReceiver::greetingsPerSecond);
    }
    const auto& peers = receiver.peers();
    ASSERT_EQ(peers.size(), OSCReceiver::maxPeers);
    auto holds = [&](int n) { return std::find(peers.begin(), peers.end(), sender(n)) != peers.end(); };
    EXPECT_TRUE(holds(0)) << "a controller that keeps talking is kept, however early it came";
    for (int n = 1; n <= 3; ++n) EXPECT_FALSE(holds(n)) << "the quietest go first: " << n;
    EXPECT_TRUE(holds(4));
    EXPECT_TRUE(holds(total - 1)) << "the newest peer is kept";
}

TEST(OSCPeerTable, AnAddresssNewPortsPushOutOnlyPeersOfAnAddressThatHoldsMore) {
    // Senders are handed over directly; a surface registers and then only listens, so
    // it is the peer heard from longest ago throughout.
    ManualScheduler scheduler;
    OSCReceiver receiver(scheduler);
    const QByteArray command = OSCReceiver::encodeMessage("/kalmo/timerstop", 1);
    const OSCReceiver::Peer listener{QHostAddress(QStringLiteral("127.0.0.2")), 9000};
    receiver.receive(listener, command);
    const auto& peers = receiver.peers();
    const auto holds = [&](const OSCReceiver::Peer& p) { return std::find(peers.begin(), peers.end(), p) != peers.end(); };
    const auto held = [&](const char* address) {
        return std::count_if(peers.begin(), peers.end(),
                             [&](const OSCReceiver::Peer& p) { return p.address == QHostAddress(QString(address)); });
    };
    // New ports from `address`, `n` of them, the greeting budgets refilling in between.
    std::map<QString, quint16> nextPort;
    const auto newPorts = [&](const char* address, int n) {
        for (int i = 0; i < n; ++i) {
            // The wait comes before each datagram so that the address's own budget has room for
            // one more greeting; otherwise later ports would be turned away and push out no one.
            scheduler.advance(1.0 / OSCReceiver::greetingsPerSecondPerAddress);
            quint16& port = nextPort.try_emplace(address, 10000).first->second;
            receiver.receive({QHostAddress(QString(address)), port++}, command);
        }
    };
    const auto maxPeers = std::ptrdiff_t(OSCReceiver::maxPeers);

    struct Row {
        const char* name;
        const char* from;
        int ports;
        std::ptrdiff_t host, other;  // then held by 127.0.0.1 and by 127.0.0.3
    };
    // Each row starts from the table the row before left, so their order matters; the listener
    // takes one place throughout. In the third row the counts go from 62 and 1 to 32 and 31, which
    // with the listener makes 64 places: 30 of the 60 ports take a place from the host, the rest
    // replace the address's own. One more swap would give 31 and 32, only reversing the imbalance,
    // and is not made.
    const Row rows[] = {
        {"a host fills the table and goes on cycling: only its own make room", "127.0.0.1", 200, maxPeers - 1, 0},
        {"a new address takes the place of the host's quietest", "127.0.0.3", 1, maxPeers - 2, 1},
        {"its new ports replace the host's until both hold as many", "127.0.0.3", 60, 32, 31},
        {"then the host's new ports replace its own", "127.0.0.1", 50, 32, 31},
        {"and the other's its own", "127.0.0.3", 50, 32, 31},
    };
    for (const Row& row : rows) {
        newPorts(row.from, row.ports);
        ASSERT_EQ(peers.size(), OSCReceiver::maxPeers) << row.name;
        EXPECT_TRUE(holds(listener)) << row.name;
        EXPECT_EQ(held("127.0.0.1"), row.host) << row.name;
        EXPECT_EQ(held("127.0.0.3"), row.other) << row.name;
        EXPECT_TRUE(holds({QHostAddress(QString(row.from)), quint16(nextPort[row.from] - 1)}))
            << row.name << ": the newest is kept";
    }
}

TEST(OSCListenerOnTheMainLoop, DatagramsATurnReadBeforeTheSocketToldOfThemLeaveItListening) {
    // A burst of commands that cost more than a turn's time leaves work for a later
    // turn, which also reads what has come meanwhile, before the socket's own notice of
    // it is handled. That notice then finds nothing to read; the socket must still tell
    // of what comes after.
    app();
    QObject context;
    QtScheduler scheduler(&context);
    OSCReceiver receiver(scheduler);
    receiver.setPort(freePort());
    receiver.start();
    ASSERT_TRUE(receiver.isListening());
    std::vector<QString> heard;
    // Connected without a context object, the lambda runs directly inside the emit, so the time it
    // burns counts towards the turn that is reading.
    QObject::connect(&receiver, &OSCReceiver::lastAddressChanged, [&](const QString& a) {
        heard.push_back(a);
        if (a.startsWith(QLatin1String("/kalmo/preview"))) {
            // A command that takes longer than a turn may.
            QElapsedTimer spin;
            spin.start();
            // Seconds times 2e9 is twice the turn limit in nanoseconds, so the first preview
            // command alone uses up its turn.
            while (spin.nsecsElapsed() < qint64(OSCReceiver::maxTurnSeconds * 2e9)) {}
        }
    });
    QUdpSocket controller;
    controller.bind(QHostAddress::LocalHost, 0);
    auto say = [&](const QString& a) {
        controller.writeDatagram(OSCReceiver::encodeMessage(a, 1), QHostAddress::LocalHost, receiver.port());
    };
    // One turn of the main loop at a time, until `done`.
    auto step = [&](const std::function<bool()>& done) {
        // processEvents without a time limit makes a single pass. The timed call in waitFor() may
        // go on to the later turn before the test has sent its next datagram.
        QDeadlineTimer deadline(5000);
        while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents);
        return done();
    };
    for (int round = 0; round < 5; ++round) {
        heard.clear();
        say(QStringLiteral("/kalmo/preview/1"));
        say(QStringLiteral("/kalmo/preview/2"));
        ASSERT_TRUE(step([&] { return !heard.empty(); })) << round;
        // The second command waits for a later turn; this (no command: it is seen as it
        // is read) comes before that turn runs.
        say(QStringLiteral("/elsewhere/meanwhile/%1").arg(round));
        // (On a loaded machine that datagram may come only after it: then the second
        // command is not the last heard.)
        ASSERT_TRUE(step([&] { return std::find(heard.begin(), heard.end(), QStringLiteral("/kalmo/preview/2")) != heard.end(); }))
            << round;
        // The round number makes the address unique, so a datagram of an earlier round cannot
        // satisfy the wait. heard is not empty by now, which back() needs.
        say(QStringLiteral("/elsewhere/after/%1").arg(round));
        ASSERT_TRUE(step([&] { return heard.back() == QStringLiteral("/elsewhere/after/%1").arg(round); }))
            << "the socket still tells of new datagrams, round " << round;
    }
}
