// Who becomes a peer, what is sent back and how fast, and a listener under a flood of
// datagrams from several sockets on loopback.
#include "control/ControlTestSupport.h"
#include "control/FloodSender.h"
#include "control/OSCFakes.h"
#include "control/OSCReceiver.h"
#include "control/PeerHost.h"
#include "mixer/MixerFakes.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>

using namespace kalmo;
using namespace kalmo::test;

namespace {
QByteArray bare(const char* address) { return FloodSender::bare(address); }
} // namespace

class OSCPeers : public MixerFixture {
protected:
    void SetUp() override {
        app();
        addPlainInputs(4);
        receiver.configure(mixer.get(), timer, {}, {}, music, {}, {});
        scheduler.runPending();  // the first broadcast, to no one yet
        QUdpSocket probe;
        probe.bind(QHostAddress::LocalHost, 0);
        receiver.setPort(probe.localPort());
        probe.close();
        receiver.start();
        ASSERT_TRUE(receiver.isListening());
    }
    // Runs the event loop and virtual time together until `done` or `ms` have passed.
    bool waitFor(const std::function<bool()>& done, int ms = 5000) {
        QDeadlineTimer deadline(ms);
        while (!done() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            scheduler.advance(0.01);
        }
        return done();
    }

    std::shared_ptr<FakeTimer> timer = std::make_shared<FakeTimer>();
    std::shared_ptr<FakeMusic> music = std::make_shared<FakeMusic>();
    OSCReceiver receiver{scheduler};
};

TEST_F(OSCPeers, AFloodFromSeveralSocketsLeavesTheListenerAnswering) {
    std::vector<std::unique_ptr<FloodSender>> flood;
    for (unsigned i = 0; i < 6; ++i)
        flood.push_back(std::make_unique<FloodSender>(receiver.port(), FloodSender::Kind::junk, i));
    for (unsigned i = 0; i < 2; ++i)
        flood.push_back(std::make_unique<FloodSender>(receiver.port(), FloodSender::Kind::queries, i));
    // The main thread turns as it would in the application. The flood comes first as
    // short bursts of junk from one socket at a time, so that the listener falls behind
    // and catches up again many times and meets every way its socket's notifications
    // can go; then from every socket at full speed.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 2500) {
        const qint64 t = clock.elapsed();
        const std::size_t burster = static_cast<std::size_t>(t / 4) % 6;  // the junk senders
        for (std::size_t i = 0; i < flood.size(); ++i)
            flood[i]->pause(t < 1000 && (i != burster || t % 4 >= 2));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        // The test's clock stands still while it runs what is due, so a listener turn's
        // time bound cannot end it: the senders hold off meanwhile, as the application's
        // event loop would let a turn end after its few milliseconds.
        for (auto& f : flood) f->pause(true);
        scheduler.advance(0.01);
    }
    std::uint64_t sent = 0;
    for (auto& f : flood) {
        f->stop();
        sent += f->sent();
    }
    ASSERT_GT(sent, 10000u) << "the flood must be a flood";

    // A controller that speaks after the flood is heard and answered. Its first
    // datagrams may meet a receive queue that is still full, as on any network: it
    // asks again every tenth of a second, as a controller would.
    Controller controller;
    QElapsedTimer sinceAsked;
    EXPECT_TRUE(waitFor(
        [&] {
            if (!sinceAsked.isValid() || sinceAsked.elapsed() > 100) {
                controller.say(bare("/kalmo/preview/3"), receiver.port());
                controller.say(bare("/kalmo/querystate"), receiver.port());
                sinceAsked.start();
            }
            controller.drain();
            return controller.got("/kalmo/state/preview", 3);
        },
        10000))
        << "the listener no longer reads its socket";

    // Only senders of valid commands became peers, and no junk sender heard anything.
    EXPECT_EQ(receiver.peers().size(), 3u) << "the two query senders and the controller";
    for (std::size_t i = 0; i < 6; ++i) EXPECT_FALSE(flood[i]->receivedAnything()) << "junk sender " << i;
    for (std::size_t i = 6; i < flood.size(); ++i) EXPECT_TRUE(flood[i]->receivedAnything()) << "query sender " << i;
}

namespace {
// Controllers on real sockets whose datagrams are handed to the receiver directly, so
// that what reaches it, and when, is exact; what it sends back travels on loopback.
struct OSCPeerRules : OSCPeers {
    OSCReceiver::Peer from(const Controller& c) const { return c.peer(); }
};
} // namespace

TEST_F(OSCPeerRules, OnlyAValidCommandMakesAPeerAndNothingElseEarnsAReply) {
    const std::pair<const char*, QByteArray> notCommands[] = {
        {"random bytes", QByteArray("\x13\x9a\x00\xff\x41", 5)},
        {"an empty datagram", QByteArray()},
        {"one byte", QByteArray(1, 'x')},
        {"a bundle", bare("#bundle") + QByteArray(8, '\0') + bare("/kalmo/cut")},
        {"another root", bare("/other/cut")},
        {"the root alone", bare("/kalmo")},
        {"a word not in the table", bare("/kalmo/nosuchcommand")},
        {"a word in another case", bare("/kalmo/Cut")},
        {"no leading slash", bare("kalmo/cut")},
        {"behind a byte-order mark", QByteArray("\xef\xbb\xbf") + bare("/kalmo/cut")},
    };
    std::vector<std::unique_ptr<Controller>> strangers;
    for (const auto& [what, datagram] : notCommands) {
        strangers.push_back(std::make_unique<Controller>());
        receiver.receive(from(*strangers.back()), datagram);
        scheduler.advance(1.0);
        EXPECT_TRUE(receiver.peers().empty()) << what;
    }
    std::vector<Controller*> all;
    for (auto& c : strangers) all.push_back(c.get());
    settle(receiver, all);
    for (auto& c : strangers) EXPECT_TRUE(c->received.empty()) << "no reply to a sender of no command";

    // A first valid command: greeted with presets, state and tracks, before the command
    // itself takes effect; its effect then arrives as a state broadcast.
    music->list = {{QUuid::createUuid(), "Intro"}};
    Controller controller;
    receiver.receive(from(controller), bare("/kalmo/preview/2"));
    ASSERT_EQ(receiver.peers().size(), 1u);
    scheduler.runPending();
    settle(receiver, {&controller});
    std::vector<QString> expected;
    for (int i = 1; i <= 8; ++i) expected.push_back(QStringLiteral("/kalmo/timerpresetminutes/%1").arg(i));
    for (const auto& [address, value] : receiver.stateMessages()) expected.push_back(address);
    expected.push_back("/kalmo/musictrackcount");
    expected.push_back("/kalmo/musictrackname/1");
    for (const auto& [address, value] : receiver.stateMessages()) expected.push_back(address);
    EXPECT_EQ(controller.addresses(), expected);
    ASSERT_EQ(controller.received.size(), expected.size());
    EXPECT_EQ(controller.received[9].second, 0.0) << "the greeting shows Preview before the command";
    EXPECT_EQ(controller.received.back().first, "/kalmo/state/pip/5");
    EXPECT_TRUE(controller.got("/kalmo/state/preview", 2)) << "then the command's effect";
}

TEST_F(OSCPeerRules, GreetingsComeFromABudgetAndASenderBeyondItIsTakenOnLater) {
    // Virtual time stands still: only the burst is there. Each controller has an address
    // of its own, so that only the budget all addresses share bounds them.
    const int burst = static_cast<int>(OSCReceiver::greetingBurst);
    std::vector<std::unique_ptr<Controller>> controllers;
    for (int i = 0; i < burst + 3; ++i) {
        controllers.push_back(std::make_unique<Controller>(QHostAddress(quint32(0x7f000100u + 1 + i))));
        receiver.receive(from(*controllers.back()), bare("/kalmo/timerstop"));
    }
    EXPECT_EQ(receiver.peers().size(), static_cast<std::size_t>(burst));
    EXPECT_EQ(timer->calls.size(), static_cast<qsizetype>(burst + 3)) << "every command ran";
    std::vector<Controller*> all;
    for (auto& c : controllers) all.push_back(c.get());
    settle(receiver, all);
    for (int i = 0; i < burst + 3; ++i)
        EXPECT_EQ(controllers[static_cast<std::size_t>(i)]->received.empty(), i >= burst) << i;

    // A second later the budget has room for a few more: the senders not taken on yet
    // are taken on when they speak again.
    scheduler.advance(1.0);
    for (int i = burst; i < burst + 3; ++i)
        receiver.receive(from(*controllers[static_cast<std::size_t>(i)]), bare("/kalmo/timerstop"));
    EXPECT_EQ(receiver.peers().size(), static_cast<std::size_t>(burst + 3));
    settle(receiver, {controllers.back().get()});
    EXPECT_EQ(controllers.back()->addresses().front(), "/kalmo/timerpresetminutes/1") << "greeted now";
}

TEST_F(OSCPeerRules, QueriesAreAnsweredAtTheEndOfTheirTurnToTheAskerAlone) {
    Controller a, b;
    receiver.receive(from(a), bare("/kalmo/timerstop"));
    receiver.receive(from(b), bare("/kalmo/timerstop"));
    scheduler.runPending();
    settle(receiver, {&a, &b});
    a.received.clear();
    b.received.clear();

    // Fifty queries in one turn: one answer, to the peer that asked.
    for (int i = 0; i < 50; ++i) receiver.receive(from(b), bare("/kalmo/querystate"));
    EXPECT_TRUE(b.received.empty()) << "not within the turn";
    scheduler.runPending();
    settle(receiver, {&a, &b});
    EXPECT_EQ(b.received.size(), 16u);
    EXPECT_TRUE(a.received.empty());

    // Asked again at once, the answer comes at once, in the order of its kinds.
    b.received.clear();
    receiver.receive(from(a), bare("/kalmo/querymusictracks"));
    receiver.receive(from(a), bare("/kalmo/querystate"));
    receiver.receive(from(a), bare("/kalmo/querytimerpresets"));
    scheduler.runPending();
    settle(receiver, {&a, &b});
    ASSERT_EQ(a.received.size(), 8u + 16u + 1u) << "presets, state and the (empty) track list";
    EXPECT_EQ(a.received.front().first, "/kalmo/timerpresetminutes/1");
    EXPECT_EQ(a.received.back().first, "/kalmo/musictrackcount");
    EXPECT_TRUE(b.received.empty());
}

TEST_F(OSCPeerRules, OneAddressCyclingItsPortsGetsItsOwnShareOfGreetingsAndANewAddressIsGreetedAtOnce) {
    // One host speaks from a new port every 5 ms for 6 s; a new address speaks once
    // every second meanwhile. The datagrams are handed over directly; the host's ports
    // are numbers on an address nobody listens on.
    const QHostAddress host(QStringLiteral("127.0.9.9"));
    quint16 nextPort = 20000;
    std::vector<std::unique_ptr<Controller>> newcomers;
    const int steps = 1200;
    for (int step = 0; step < steps; ++step) {
        receiver.receive({host, nextPort++}, bare("/kalmo/timerstop"));
        if (step % 200 == 100) {
            newcomers.push_back(std::make_unique<Controller>(QHostAddress(quint32(0x7f000200u + newcomers.size() + 1))));
            const std::size_t before = receiver.peers().size();
            receiver.receive(from(*newcomers.back()), bare("/kalmo/timerstop"));
            EXPECT_EQ(receiver.peers().size(), before + 1) << "newcomer " << newcomers.size() << " is a peer at once";
        }
        scheduler.advance(0.005);
    }
    const auto hostPeers = std::count_if(receiver.peers().begin(), receiver.peers().end(),
                                         [&](const OSCReceiver::Peer& p) { return p.address == host; });
    const double seconds = steps * 0.005;
    EXPECT_LE(hostPeers, OSCReceiver::greetingBurstPerAddress + seconds * OSCReceiver::greetingsPerSecondPerAddress)
        << "the host's greetings come from its own budget";
    EXPECT_GE(hostPeers,
              OSCReceiver::greetingBurstPerAddress + (seconds - 1) * OSCReceiver::greetingsPerSecondPerAddress);
    std::vector<Controller*> all;
    for (auto& c : newcomers) all.push_back(c.get());
    settle(receiver, all);
    for (auto& c : newcomers) {
        ASSERT_FALSE(c->received.empty());
        EXPECT_EQ(c->addresses().front(), "/kalmo/timerpresetminutes/1") << "greeted";
    }
}

TEST_F(OSCPeers, AListeningPeerAndANewPeerBesideAHostCyclingItsPorts) {
    // Virtual time runs at five times the real one, so that the host's ports fill the
    // table many times over within a few seconds. A surface on 127.0.0.2 registers and
    // then only listens; the host (127.0.8.8) sends a command from a new port some 4,000
    // times a real second (800 of the listener's); the state changes every half second;
    // a surface on 127.0.0.3 comes later and asks for the state every 50 ms until it is
    // answered.
    const double speed = 5;
    Controller listener(QHostAddress(QStringLiteral("127.0.0.2")));
    listener.say(bare("/kalmo/timerstop"), receiver.port());
    ASSERT_TRUE(waitFor([&] { return receiver.peers().size() == 1; }));
    settle({&listener}, 50);
    listener.clear();

    FloodSender host(receiver.port(), FloodSender::Kind::newPorts, 0);
    Controller asker(QHostAddress(QStringLiteral("127.0.0.3")));
    const double start = scheduler.now();
    const double askerFrom = start + 4.0;
    std::optional<double> lastAsked, firstAnswer;
    std::vector<int> previews;  // the Preview positions set, in order
    double nextChange = start + 0.5;
    QElapsedTimer real;
    real.start();
    while (scheduler.now() - start < 16.0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        scheduler.advance(std::max(0.0, start + real.nsecsElapsed() * 1e-9 * speed - scheduler.now()));
        const double now = scheduler.now();
        if (now >= nextChange) {
            previews.push_back(int(previews.size() % 3) + 2);
            mixer->selectPreview(previews.back());
            // From the change itself: a loop that fell behind must not make two at once.
            nextChange = now + 0.5;
        }
        if (now >= askerFrom && !firstAnswer && (!lastAsked || now - *lastAsked >= 0.05)) {
            asker.say(bare("/kalmo/querystate"), receiver.port());
            lastAsked = now;
        }
        asker.drain();
        if (!firstAnswer && !asker.received.empty()) firstAnswer = now;
        listener.drain();
    }
    host.stop();
    scheduler.advance(1.0);
    settle(receiver, {&listener, &asker});
    ASSERT_GT(host.sent(), 1000u) << "the host must have cycled through many ports";

    // The listener heard every change, in order (changes half a second apart are never
    // merged into one round).
    std::vector<int> heard;
    for (const auto& [address, value] : listener.received)
        if (address == "/kalmo/state/preview" && value && (heard.empty() || heard.back() != int(*value)))
            heard.push_back(int(*value));
    EXPECT_EQ(heard, previews) << "the listening surface kept its place";
    ASSERT_TRUE(firstAnswer.has_value()) << "the new surface was never answered";
    EXPECT_LE(*firstAnswer - askerFrom, 1.0) << "the new surface waited for its first answer";
    const auto& peers = receiver.peers();
    // The listener reads IPv4 senders as such or as IPv4-mapped IPv6 addresses.
    const auto holds = [&](const Controller& c) {
        return std::any_of(peers.begin(), peers.end(), [&](const OSCReceiver::Peer& p) {
            return p.port == c.socket.localPort() && PeerHost::key(p.address) == c.from;
        });
    };
    EXPECT_TRUE(holds(listener));
    EXPECT_TRUE(holds(asker));
}
