/*
 * Checks the companion link from the bytes up: first the line buffer and the decoder on their own,
 * then the whole client against a TCP server on loopback that a fake browser announces. Two clocks
 * are in play: the retry delays run on a ManualScheduler and pass when a test advances it, while
 * socket traffic needs the real Qt event loop, which waitFor() and settle() turn. A test that
 * expects a reconnect therefore advances the scheduler first and then waits for the socket. The
 * three speed maxima of the client are the visible result of a received line.
 */
#include "cameras/BoundedLineBuffer.h"
#include "cameras/CamerasFakes.h"
#include "cameras/DrovikPTZClient.h"
#include "cameras/DrovikPTZProtocol.h"
#include "core/ManualScheduler.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;

// The buffer here is bounded to 32 bytes. A line of exactly 32 is returned, while one that grows
// past that is discarded up to its line feed, even when the excess and the line feed come in later
// reads.
TEST(CompanionLines, FramingSplitsJoinsSkipsAndBoundsLines) {
    struct Case {
        const char* name;
        std::vector<QByteArray> reads;
        std::vector<QByteArray> lines;
        // Bytes of an unfinished line still held after the last read: a read ending in a lone d
        // after the line feed leaves 1, while an over-long line being skipped counts 0.
        qsizetype pendingAfter;
    };
    const QByteArray big(40, 'x');
    const Case cases[] = {
        {"one line in one read", {"abc\n"}, {"abc"}, 0},
        {"a line split across reads", {"ab", "c\nd"}, {"abc"}, 1},
        {"two lines in one read", {"a\nb\n"}, {"a", "b"}, 0},
        {"empty lines are skipped", {"\n\na\n\n"}, {"a"}, 0},
        {"a line at the bound is kept", {QByteArray(32, 'k') + "\n"}, {QByteArray(32, 'k')}, 0},
        {"a longer line is dropped whole, the next one kept", {big.left(20), big.mid(20) + "\nok\n"}, {"ok"}, 0},
        {"its tail after the bound is no line of its own", {big, "tail\nok\n"}, {"ok"}, 0},
        {"an over-long unterminated line holds nothing", {big, big}, {}, 0},
    };
    for (const Case& c : cases) {
        // A fresh buffer for each case, since a partial or skipped line carries over from one
        // append() to the next.
        BoundedLineBuffer buffer(32);
        std::vector<QByteArray> lines;
        for (const QByteArray& read : c.reads)
            for (const QByteArray& line : buffer.append(read)) lines.push_back(line);
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(buffer.pendingBytes(), c.pendingAfter) << c.name;
    }
}

TEST(CompanionLines, OnlyWholeSpeedLinesDecode) {
    struct Case {
        const char* line;
        std::optional<DrovikPTZProtocol::Update> expected;
    };
    // An unknown field is ignored, but a missing speed, a quoted one or a fraction rejects the
    // whole line. The speeds are wider than 32 bits, so 9000000000 passes; 18446744073709551615 is
    // beyond a signed 64-bit integer and is refused. No range is applied at this stage: -3 is
    // decoded as it is, and the client does the clamping.
    const Case cases[] = {
        {R"({"v":1,"panSpeed":10,"tiltSpeed":8,"zoomSpeed":4})", DrovikPTZProtocol::Update{1, 10, 8, 4}},
        {R"({"v":7,"panSpeed":1,"tiltSpeed":2,"zoomSpeed":3,"extra":"x"})", DrovikPTZProtocol::Update{7, 1, 2, 3}},
        {R"({"v":1,"panSpeed":-3,"tiltSpeed":9000000000,"zoomSpeed":0})",
         DrovikPTZProtocol::Update{1, -3, 9000000000, 0}},
        {R"({"v":1,"panSpeed":10,"tiltSpeed":8})", std::nullopt},
        {R"({"v":1,"panSpeed":"10","tiltSpeed":8,"zoomSpeed":4})", std::nullopt},
        {R"({"v":1,"panSpeed":10.5,"tiltSpeed":8,"zoomSpeed":4})", std::nullopt},
        {R"({"v":1,"panSpeed":10,"tiltSpeed":18446744073709551615,"zoomSpeed":4})", std::nullopt},
        {R"({"v":1,"panSpeed":10,"tiltSpeed":8,"zoomSpeed":4)", std::nullopt},
        {R"([1,10,8,4])", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(DrovikPTZProtocol::decode(c.line), c.expected) << c.line;
}

// The companion application on loopback, found through a fake browser.
class Companion : public ::testing::Test {
protected:
    // The client is already browsing when a test body begins, so setServices() reaches it at once.
    Companion() { client.start(); }
    DiscoveredService service() const { return app.service(); }
    // Announces the companion and takes the client's connection.
    QTcpSocket* accept() {
        QTcpSocket* peer = app.announceAndAccept(discovery, DrovikPTZClient::serviceType);
        // The server can hold the connection before the client has noticed it, so the status is
        // waited for too; otherwise a test could read a client that is still connecting. The peer
        // is null when no connection came, which callers assert on.
        waitFor([&] { return client.status() == DrovikPTZClient::connectedStatus; });
        return peer;
    }
    void send(QTcpSocket* peer, const QByteArray& bytes) { FakeCompanion::send(peer, bytes); }
    std::vector<int> maxima() const { return {client.panSpeedMax(), client.tiltSpeedMax(), client.zoomSpeedMax()}; }
    bool waitForMaxima(std::vector<int> expected) {
        return waitFor([&] { return maxima() == expected; });
    }

    ManualScheduler scheduler;
    FakeServiceDiscovery discovery;
    FakeCompanion app;
    QTcpServer& server = app.server;
    // Declared last, so it is built after and destroyed before the scheduler and the discovery it
    // refers to.
    DrovikPTZClient client{scheduler, &discovery};
};

TEST_F(Companion, StartsLookingWithTheInitialMaximaAndConnectsToAFoundService) {
    EXPECT_EQ(client.status(), DrovikPTZClient::lookingStatus);
    EXPECT_EQ(maxima(), (std::vector<int>{24, 23, 7}));
    EXPECT_EQ(discovery.liveBrowsers(), 1);
    client.start();
    EXPECT_EQ(discovery.browseCalls, 1) << "started once";
    discovery.setServices(DrovikPTZClient::serviceType, {});
    EXPECT_EQ(client.status(), DrovikPTZClient::lookingStatus);
    QStringList statuses;
    // Hooked up after the empty list was handled, so the statuses hold just the changes that the
    // found services cause.
    QObject::connect(&client, &DrovikPTZClient::statusChanged, [&](const QString& s) { statuses << s; });
    // Two services: exactly one connection.
    discovery.setServices(DrovikPTZClient::serviceType, {service(), {"Other", "127.0.0.1", server.serverPort()}});
    ASSERT_TRUE(waitFor([&] { return client.isConnected(); }));
    // Gives a second connection time to show up; once the first is taken from the queue, the queue
    // must be empty.
    settle(50);
    EXPECT_TRUE(server.hasPendingConnections());
    server.nextPendingConnection();
    EXPECT_FALSE(server.hasPendingConnections());
    EXPECT_EQ(statuses, (QStringList{DrovikPTZClient::foundStatus, DrovikPTZClient::connectedStatus}));
}

TEST_F(Companion, SpeedLinesAreFramedDecodedAndClampedToTheVISCARange) {
    QTcpSocket* peer = accept();
    ASSERT_TRUE(peer);
    struct Step {
        const char* name;
        QByteArray bytes;
        std::vector<int> expected;
    };
    // The steps share one connection and run in order, so expected maxima can come from an earlier
    // step: the half line leaves 10, 8, 4 until its second half gives 12, 9, 5. Pan is limited to
    // 1 ... 24, tilt to 1 ... 23 and zoom to 0 ... 7, so 30, 99, 300 become 24, 23, 7 and 0, -5,
    // -1 become 1, 1, 0.
    const Step steps[] = {
        {"one whole line", "{\"v\":1,\"panSpeed\":10,\"tiltSpeed\":8,\"zoomSpeed\":4}\n", {10, 8, 4}},
        {"first half of a line: nothing yet", "{\"v\":1,\"panSpeed\":12,", {10, 8, 4}},
        {"second half with its line feed", "\"tiltSpeed\":9,\"zoomSpeed\":5}\n", {12, 9, 5}},
        {"two lines: the second wins",
         "{\"v\":1,\"panSpeed\":3,\"tiltSpeed\":3,\"zoomSpeed\":3}\n\n{\"v\":2,\"panSpeed\":6,\"tiltSpeed\":5,"
         "\"zoomSpeed\":2}\n",
         {6, 5, 2}},
        {"bad lines dropped, the next applied",
         "not json\n{\"v\":1,\"panSpeed\":\"7\",\"tiltSpeed\":1,\"zoomSpeed\":1}\n{\"v\":1,\"panSpeed\":7,\"tiltSpeed\":1,"
         "\"zoomSpeed\":1}\n",
         {7, 1, 1}},
        {"speeds above the VISCA range", "{\"v\":1,\"panSpeed\":30,\"tiltSpeed\":99,\"zoomSpeed\":300}\n", {24, 23, 7}},
        {"speeds below it", "{\"v\":1,\"panSpeed\":0,\"tiltSpeed\":-5,\"zoomSpeed\":-1}\n", {1, 1, 0}},
    };
    for (const Step& s : steps) {
        send(peer, s.bytes);
        EXPECT_TRUE(waitForMaxima(s.expected)) << s.name;
        // waitForMaxima() returns at once when the values already match, as they do for the half
        // line, so the bytes get time to arrive and the maxima are compared again.
        settle(20);
        EXPECT_EQ(maxima(), s.expected) << s.name;
    }
}

TEST_F(Companion, AnOverLongLineIsDroppedWithoutEndingTheConnection) {
    QTcpSocket* peer = accept();
    ASSERT_TRUE(peer);
    // 65537 bytes without a line feed, then a tail that would decode on its own.
    send(peer, QByteArray(65537, ' '));
    // The line feed at the end of this text is the first one sent, so the text belongs to the
    // over-long line and goes with it; the line after it starts afresh.
    send(peer, "{\"v\":1,\"panSpeed\":2,\"tiltSpeed\":2,\"zoomSpeed\":2}\n");
    send(peer, "{\"v\":1,\"panSpeed\":5,\"tiltSpeed\":4,\"zoomSpeed\":3}\n");
    ASSERT_TRUE(waitForMaxima({5, 4, 3}));
    EXPECT_TRUE(client.isConnected());
}

TEST_F(Companion, ADisconnectShowsInTheStatusAndIsRetriedAfterThreeSeconds) {
    QTcpSocket* peer = accept();
    ASSERT_TRUE(peer);
    // Values other than the initial 24, 23, 7, so that keeping them can be told from a reset.
    send(peer, "{\"v\":1,\"panSpeed\":11,\"tiltSpeed\":9,\"zoomSpeed\":5}\n");
    ASSERT_TRUE(waitForMaxima({11, 9, 5}));

    // The companion quits: the status says so, the maxima stay.
    peer->disconnectFromHost();
    ASSERT_TRUE(waitFor([&] { return client.status() == DrovikPTZClient::disconnectedStatus; }));
    EXPECT_FALSE(client.hasConnection());
    EXPECT_EQ(maxima(), (std::vector<int>{11, 9, 5}));

    // Still announced: the client connects again after 3 s, not before.
    scheduler.advance(2.9);
    // Advancing the scheduler does not turn the event loop; a connection begun too early would
    // need this time to reach the server.
    settle(50);
    EXPECT_FALSE(server.hasPendingConnections());
    scheduler.advance(0.1);
    ASSERT_TRUE(waitFor([&] { return client.isConnected(); }));
    ASSERT_TRUE(waitFor([&] { return server.hasPendingConnections(); }));
    QTcpSocket* again = server.nextPendingConnection();
    EXPECT_EQ(client.status(), DrovikPTZClient::connectedStatus);

    // It leaves the network and quits: looking again after the delay.
    discovery.setServices(DrovikPTZClient::serviceType, {});
    EXPECT_TRUE(client.isConnected()) << "a live connection is kept when its service leaves the list";
    again->disconnectFromHost();
    ASSERT_TRUE(waitFor([&] { return !client.hasConnection(); }));
    // The delay ends with no service listed, so there is nothing to connect to and the client goes
    // back to looking.
    scheduler.advance(DrovikPTZClient::reconnectDelay);
    EXPECT_EQ(client.status(), DrovikPTZClient::lookingStatus);
}

TEST_F(Companion, ARefusedConnectionIsRetriedEveryThreeSeconds) {
    quint16 port = 0;
    {
        // Port 0 lets the system pick a free port. The probe closes at the end of the scope, so
        // nothing listens there and the first connection is refused.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    discovery.setServices(DrovikPTZClient::serviceType, {{"Late", "127.0.0.1", port}});
    ASSERT_TRUE(waitFor([&] { return !client.hasConnection(); }));
    EXPECT_EQ(client.status(), DrovikPTZClient::foundStatus) << "it never connected, so it never disconnected";
    // The companion comes up on its announced port: the retry reaches it.
    QTcpServer late;
    ASSERT_TRUE(late.listen(QHostAddress::LocalHost, port));
    scheduler.advance(DrovikPTZClient::reconnectDelay);
    ASSERT_TRUE(waitFor([&] { return client.isConnected(); }));
    EXPECT_TRUE(waitFor([&] { return late.hasPendingConnections(); }));
}

TEST_F(Companion, AFailedBrowseIsRestartedAfterFiveSeconds) {
    // The client lets go of its browse handle when told of the failure, so no live browser is left
    // until the restart.
    discovery.failBrowsers();
    EXPECT_EQ(discovery.liveBrowsers(), 0);
    scheduler.advance(4.9);
    EXPECT_EQ(discovery.browseCalls, 1);
    scheduler.advance(0.1);
    EXPECT_EQ(discovery.browseCalls, 2);
    EXPECT_EQ(discovery.liveBrowsers(), 1);
    ASSERT_TRUE(accept());
}

// With the daemon away browse() returns null, and the client tries again 5 s later: one call at
// the start, then calls at 5, 10 and 15 s, the last of which succeeds.
TEST(CompanionWithoutDiscovery, SaysItFoundNothingAndLooksAgainEveryFiveSecondsUntilTheDaemonComes) {
    ManualScheduler scheduler;
    FakeServiceDiscovery discovery;
    discovery.available = false;
    DrovikPTZClient client(scheduler, &discovery);
    client.start();
    EXPECT_EQ(client.status(), DrovikPTZClient::notFoundStatus);
    EXPECT_FALSE(client.isBrowsing());
    scheduler.advance(4.9);
    EXPECT_EQ(discovery.browseCalls, 1);
    scheduler.advance(0.1);
    EXPECT_EQ(discovery.browseCalls, 2);
    scheduler.advance(5.0);
    EXPECT_EQ(discovery.browseCalls, 3);
    EXPECT_EQ(client.status(), DrovikPTZClient::notFoundStatus);
    EXPECT_EQ(std::vector<int>({client.panSpeedMax(), client.tiltSpeedMax(), client.zoomSpeedMax()}),
              (std::vector<int>{24, 23, 7}));

    // The daemon starts: the next look finds browsing possible, and the companion is used.
    discovery.available = true;
    scheduler.advance(5.0);
    EXPECT_EQ(discovery.browseCalls, 4);
    EXPECT_TRUE(client.isBrowsing());
    EXPECT_EQ(client.status(), DrovikPTZClient::lookingStatus);
    // Twelve retry periods pass; a retry timer still running would raise the count beyond 4.
    scheduler.advance(60);
    EXPECT_EQ(discovery.browseCalls, 4) << "a browse that runs is not restarted";
    FakeCompanion app;
    ASSERT_TRUE(app.announceAndAccept(discovery, DrovikPTZClient::serviceType));
    EXPECT_TRUE(waitFor([&] { return client.status() == DrovikPTZClient::connectedStatus; }));
}

// A null discovery differs from a daemon that is away: there is nothing to ask again, so no retry
// timer is left running.
TEST(CompanionWithoutDiscovery, WithNoServiceDiscoveryAtAllItStaysIdle) {
    ManualScheduler scheduler;
    DrovikPTZClient client(scheduler, nullptr);
    client.start();
    EXPECT_EQ(client.status(), DrovikPTZClient::notFoundStatus);
    scheduler.advance(60);
    EXPECT_EQ(scheduler.activeTimerCount(), 0u);
}
