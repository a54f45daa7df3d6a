// The listener under load: a burst of commands runs in turns bounded by time while a
// query is answered at once; a query's answer goes to the peer that asked alone; and
// what any one peer is sent is bounded. Controllers are real sockets on loopback.
#include "control/ControlTestSupport.h"
#include "control/OSCFakes.h"
#include "control/OSCReceiver.h"
#include "mixer/MixerFakes.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QVariant>
#include <cstdio>
#include <unistd.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {

// The main thread's clock as the listener sees it: virtual time, plus what the work it
// runs is made to cost. Posted work waits until the test runs it, so a test sees the
// listener's turns one at a time.
class TurnClock final : public Scheduler {
public:
    explicit TurnClock(ManualScheduler& time) : time_(time) {}
    void post(std::function<void()> fn) override { posted_.push_back(std::move(fn)); }
    TimerHandle after(double seconds, std::function<void()> fn) override { return time_.after(seconds, std::move(fn)); }
    TimerHandle every(double seconds, std::function<void()> fn) override { return time_.every(seconds, std::move(fn)); }
    double now() const override {
        spent_ += perReading_;
        return time_.now() + spent_;
    }
    void spend(double seconds) { spent_ += seconds; }
    // Every reading of the clock finds it later by `seconds`: a main thread that the
    // system takes the core from at any moment.
    void slowEveryReading(double seconds) { perReading_ = seconds; }
    // Runs what has been posted so far (not what that posts in turn).
    void runPosted() {
        auto batch = std::move(posted_);
        posted_.clear();
        for (auto& fn : batch) fn();
    }
    bool hasPosted() const { return !posted_.empty(); }

private:
    ManualScheduler& time_;
    mutable double spent_ = 0;
    double perReading_ = 0;
    std::vector<std::function<void()>> posted_;
};

quint16 listen(OSCReceiver& receiver) {
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    receiver.setPort(probe.localPort());
    probe.close();
    receiver.start();
    return receiver.port();
}

} // namespace

class OSCListenerTurns : public MixerFixture {
protected:
    void SetUp() override {
        app();
        addPlainInputs(64);
        receiver.configure(mixer.get(), timer, {}, {}, music, {}, {});
        clock.runPosted();
        ASSERT_NE(listen(receiver), 0);
        ASSERT_TRUE(receiver.isListening());
    }
    // Makes the controller a peer with a command that changes nothing.
    void join(Controller& c) {
        const std::size_t before = receiver.peers().size();
        c.say(bare("/kalmo/timerstop"), receiver.port());
        QDeadlineTimer deadline(5000);
        while (receiver.peers().size() == before && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_EQ(receiver.peers().size(), before + 1);
    }

    std::shared_ptr<FakeTimer> timer = std::make_shared<FakeTimer>();
    std::shared_ptr<FakeMusic> music = std::make_shared<FakeMusic>();
    TurnClock clock{scheduler};
    OSCReceiver receiver{clock};
};

TEST_F(OSCListenerTurns, AQueuedBurstRunsInTurnsBoundedByTimeAndAQueryIsAnsweredAfterTheFirst) {
    struct Row {
        const char* name;
        double takeCost;  // of the main thread, seconds
        int takesPerTurn;
    };
    const Row rows[] = {
        {"takes of a millisecond: a turn's time runs out after four", 0.001, 4},
        {"takes longer than a turn's time: one a turn", 0.010, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        scheduler.advance(1.0);  // a feedback round still due goes out
        receiver.start();        // no peers, nothing waiting
        Controller taker, asker;
        join(taker);
        join(asker);
        clock.runPosted();
        settle(receiver, {&taker, &asker});
        taker.clear();
        asker.clear();

        int takes = 0;
        const auto costly = QObject::connect(mixer.get(), &MixerState::programInputIDChanged, [&] {
            ++takes;
            clock.spend(row.takeCost);
        });
        // 100 takes, each of another input, then a query: all on the socket before the
        // listener's next turn.
        constexpr int burst = 100;
        auto numberOfTake = [](int i) { return i % 64 + 1; };
        for (int i = 0; i < burst; ++i) taker.say(bare(QStringLiteral("/kalmo/play/%1").arg(numberOfTake(i))), receiver.port());
        asker.say(bare("/kalmo/querystate"), receiver.port());

        // The first turn.
        QDeadlineTimer deadline(5000);
        while (takes == 0 && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(takes, row.takesPerTurn) << "the first turn";
        EXPECT_EQ(receiver.waitingCommandCount(), std::size_t(burst - row.takesPerTurn));

        // What runs next: the feedback round, with the answer; then the next turn.
        clock.runPosted();
        settle(receiver, {&asker});
        ASSERT_GE(asker.count("/kalmo/state/program"), 1) << "answered (and sent the change as every peer)";
        EXPECT_EQ(asker.last("/kalmo/state/program"), double(numberOfTake(row.takesPerTurn - 1)))
            << "with the state after the first turn's takes, the others still waiting";
        EXPECT_LT(takes, burst);

        // Every later turn is bounded alike, until the burst has run.
        while (receiver.waitingCommandCount() > 0) {
            const int before = takes;
            clock.runPosted();
            ASSERT_LE(takes - before, row.takesPerTurn);
            ASSERT_GE(takes - before, 1);
        }
        EXPECT_EQ(takes, burst);
        EXPECT_EQ(mixer->programInputID(), mixer->inputs()[std::size_t(numberOfTake(burst - 1) - 1)]->id());
        QObject::disconnect(costly);
    }
}

TEST_F(OSCListenerTurns, AListenerThatLosesItsCoreBetweenReadingsStillReadsEverything) {
    // However late a turn gets to the socket (here every reading of the clock finds a
    // turn's time gone), the socket is read and tells of what comes next.
    clock.slowEveryReading(OSCReceiver::maxTurnSeconds);
    Controller c;
    std::vector<QString> arrived;
    QObject::connect(&receiver, &OSCReceiver::lastAddressChanged, [&](const QString& a) { arrived.push_back(a); });
    for (int round = 0; round < 5; ++round) {
        for (int i = 1; i <= 3; ++i) c.say(bare(QStringLiteral("/kalmo/preview/%1").arg(i)), receiver.port());
        QDeadlineTimer deadline(5000);
        while (arrived.size() < std::size_t(3 * (round + 1)) && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            clock.runPosted();
        }
        ASSERT_EQ(arrived.size(), std::size_t(3 * (round + 1))) << "round " << round;
    }
    EXPECT_EQ(mixer->previewInputID(), mixer->inputs()[2]->id());
}

TEST_F(OSCListenerTurns, TheCommandsThatWaitAreBoundedAndQueriesAreStillAnswered) {
    Controller taker, asker;
    join(taker);
    join(asker);
    clock.runPosted();
    settle(receiver, {&taker, &asker});
    asker.clear();
    int takes = 0;
    QObject::connect(mixer.get(), &MixerState::programInputIDChanged, [&] {
        ++takes;
        clock.spend(0.010);
    });
    // Takes come faster than they run (one a turn): in slices of 100, each read in a turn
    // of its own (a slice fits any socket's queue), until more have come than may wait.
    const int slices = int(OSCReceiver::maxWaitingCommands) / 100 + 2;
    for (int slice = 0; slice < slices; ++slice) {
        for (int i = 0; i < 100; ++i) taker.say(bare(QStringLiteral("/kalmo/play/%1").arg(i % 64 + 1)), receiver.port());
        if (slice == slices - 1) asker.say(bare("/kalmo/querystate"), receiver.port());
        QDeadlineTimer deadline(5000);
        while (takes == slice && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_EQ(takes, slice + 1);
    }
    EXPECT_EQ(receiver.waitingCommandCount(), OSCReceiver::maxWaitingCommands - 1)
        << "what came beyond the bound was dropped, as a full socket drops it";
    clock.runPosted();
    settle(receiver, {&asker});
    EXPECT_GE(asker.count("/kalmo/state/program"), 1) << "the query behind them was answered";
    receiver.stop();
    EXPECT_EQ(receiver.waitingCommandCount(), 0u);
}

namespace {
// The process's resident memory, in bytes.
long residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}
#if defined(__SANITIZE_ADDRESS__)
constexpr bool underAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool underAddressSanitizer = true;
#else
constexpr bool underAddressSanitizer = false;
#endif
#else
constexpr bool underAddressSanitizer = false;
#endif

std::vector<QString> oscLogLines;
void keepOSCLogLines(QtMsgType, const QMessageLogContext& context, const QString& message) {
    if (context.category && QByteArray(context.category) == "kalmo.OSCReceiver") oscLogLines.push_back(message);
}
} // namespace

TEST_F(OSCListenerTurns, TheCommandsThatWaitHoldBoundedMemoryAndWhatIsLeftOutIsCountedOnce) {
    Controller taker;
    join(taker);
    clock.runPosted();
    settle(receiver, {&taker});
    // Every command costs 10 ms of the main thread: one runs a turn.
    int ran = 0;
    QObject::connect(&receiver, &OSCReceiver::lastAddressChanged, [&] {
        ++ran;
        clock.spend(0.010);
    });
    oscLogLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepOSCLogLines);
    const long residentBefore = residentBytes();

    // 2,047 takes, each with an address of some 60 KB (its fourth component is not
    // read), from one peer, in slices that the socket holds, each read in a turn.
    const int total = 2047;
    const int slice = 40;
    const QString padding(60 * 1024, QLatin1Char('x'));
    int sent = 0;
    while (sent < total) {
        const int before = ran;
        for (int i = 0; i < slice && sent < total; ++i, ++sent)
            taker.say(bare(QStringLiteral("/kalmo/play/%1/%2").arg(sent % 64 + 1).arg(padding)), receiver.port());
        QDeadlineTimer deadline(5000);
        while (ran == before && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_GT(ran, before) << "a turn read the slice";
        ASSERT_LE(receiver.waitingCommandBytes(), OSCReceiver::maxWaitingCommandBytes);
    }
    const std::size_t waiting = receiver.waitingCommandCount();
    const long grown = residentBytes() - residentBefore;
    EXPECT_GE(waiting, 4u) << "as many as the bytes allow still wait";
    EXPECT_LE(waiting * 120 * 1024, OSCReceiver::maxWaitingCommandBytes);
    if (!underAddressSanitizer) {
        EXPECT_LT(grown, 64L << 20) << "the process grew by " << (grown >> 20) << " MB";
    }
    EXPECT_TRUE(oscLogLines.empty()) << "nothing is written while commands are still left out";

    // The ones that wait run; once none has been left out for a while, one line counts
    // what the spell left out.
    while (receiver.waitingCommandCount() > 0) clock.runPosted();
    for (int i = 0; i < 30; ++i) scheduler.advance(0.1);
    qInstallMessageHandler(previous);
    ASSERT_EQ(oscLogLines.size(), 1u);
    const QString expected = QStringLiteral("OSC: %1 command(s) left out").arg(total - ran);
    EXPECT_TRUE(oscLogLines[0].startsWith(expected)) << oscLogLines[0].toStdString() << "\nexpected: "
                                                     << expected.toStdString();
    EXPECT_EQ(receiver.waitingCommandBytes(), 0u);
}

namespace {
// 64 controllers, each a peer, the receiver's clock in virtual time.
class OSCAnswers : public MixerFixture {
protected:
    void SetUp() override {
        app();
        addPlainInputs(8);
        receiver.configure(mixer.get(), timer, {}, {}, music, {}, {});
        scheduler.runPending();
        ASSERT_NE(listen(receiver), 0);
        for (std::size_t i = 0; i < OSCReceiver::maxPeers; ++i) {
            peers.push_back(std::make_unique<Controller>());
            receiver.receive(peers.back()->peer(), bare("/kalmo/timerstop"));
            scheduler.advance(1.0 / OSCReceiver::greetingsPerSecondPerAddress);
            peers.back()->drain();
        }
        ASSERT_EQ(receiver.peers().size(), OSCReceiver::maxPeers);
        // Sixty-four greetings are in flight: let every one arrive before counting.
        settle(receiver, all());
        for (auto& p : peers) p->clear();
    }
    std::vector<Controller*> all() {
        std::vector<Controller*> out;
        for (auto& p : peers) out.push_back(p.get());
        return out;
    }
    qint64 othersBytes() const {
        qint64 sum = 0;
        for (std::size_t i = 1; i < peers.size(); ++i) sum += peers[i]->bytes;
        return sum;
    }
    // The first peer asks `n` times over `seconds` of virtual time.
    void ask(const char* query, int n, double seconds) {
        for (int i = 0; i < n; ++i) {
            receiver.receive(peers[0]->peer(), bare(query));
            scheduler.advance(seconds / n);
            peers[0]->drain();
        }
        scheduler.advance(1.0);
        settle(receiver, all());
    }

    std::shared_ptr<FakeTimer> timer = std::make_shared<FakeTimer>();
    std::shared_ptr<FakeMusic> music = std::make_shared<FakeMusic>();
    OSCReceiver receiver{scheduler};
    std::vector<std::unique_ptr<Controller>> peers;
};
} // namespace

TEST_F(OSCAnswers, AQueryFromOneOf64PeersIsAnsweredToItAlone) {
    ask("/kalmo/querystate", 1, 0.0);
    EXPECT_EQ(peers[0]->received.size(), 16u) << "the state, once";
    EXPECT_EQ(othersBytes(), 0) << "nothing to the 63 that did not ask";

    peers[0]->clear();
    ask("/kalmo/querytimerpresets", 1, 0.0);
    ask("/kalmo/querymusictracks", 1, 0.0);
    EXPECT_EQ(peers[0]->count("/kalmo/timerpresetminutes/1"), 1);
    EXPECT_EQ(peers[0]->count("/kalmo/musictrackcount"), 1);
    EXPECT_EQ(othersBytes(), 0);

    // A change still reaches every peer.
    mixer->selectPreview(3);
    scheduler.advance(OSCReceiver::minimumBroadcastInterval);
    settle(receiver, all());
    for (auto& p : peers) EXPECT_EQ(p->last("/kalmo/state/preview"), 3.0);
}

TEST_F(OSCAnswers, WhatAPeerIsSentIsBoundedWhateverItAsks) {
    // A track list whose answer is some 17 KB.
    for (int i = 0; i < 200; ++i)
        music->list.push_back({QUuid::createUuid(), QStringLiteral("Track %1 of the long evening playlist").arg(i)});
    const auto boundOver = [](double seconds) {
        return qint64(OSCReceiver::feedbackBurstBytes + seconds * OSCReceiver::feedbackBytesPerSecond) + 20 * 1024;
    };
    struct Row {
        const char* name;
        const char* query;
        int times;
        double seconds;
        int atLeastAnswers;
    };
    const Row rows[] = {
        {"184 questions for the state in 10 s", "/kalmo/querystate", 184, 10.0, 100},
        {"20 questions a second for the long track list, for 5 s", "/kalmo/querymusictracks", 100, 5.0, 4},
    };
    for (const Row& row : rows) {
        scheduler.advance(10.0);  // the peer's credit is full again
        for (auto& p : peers) p->clear();
        ask(row.query, row.times, row.seconds);
        const QString marker =
            QString::fromLatin1(row.query) == "/kalmo/querystate" ? "/kalmo/state/program" : "/kalmo/musictrackcount";
        EXPECT_GE(peers[0]->count(marker), row.atLeastAnswers) << row.name << ": answered";
        EXPECT_LE(peers[0]->bytes, boundOver(row.seconds + 1.0)) << row.name;
        EXPECT_EQ(othersBytes(), 0) << row.name;
    }

    // In debt after the track lists, the asker still gets every change, later, as it
    // stands then; the others at once.
    for (auto& p : peers) p->clear();
    mixer->selectPreview(5);
    scheduler.advance(OSCReceiver::minimumBroadcastInterval);
    settle(receiver, all());
    for (std::size_t i = 1; i < peers.size(); ++i) EXPECT_EQ(peers[i]->last("/kalmo/state/preview"), 5.0) << i;
    mixer->selectPreview(6);
    scheduler.advance(5.0);
    settle(receiver, all());
    EXPECT_EQ(peers[0]->last("/kalmo/state/preview"), 6.0);
}
