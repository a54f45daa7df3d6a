/*
 * Runs the same kinds of work, posted, delayed and repeating, through two schedulers. The manual
 * one has virtual time and runs callbacks only when the test calls runPending or advance, so its
 * results can be compared exactly. The Qt one needs a QCoreApplication and a running event loop,
 * so its tests arm the work first, then call exec and rely on a callback to quit. Being on a real
 * clock, those timings are checked only as lower bounds.
 */
#include "core/ManualScheduler.h"
#include "core/QtScheduler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace kalmo;

TEST(ManualScheduler, PostedWorkRunsInOrderIncludingWorkItPosts) {
    ManualScheduler s;
    std::vector<int> order;
    s.post([&] {
        order.push_back(1);
        s.post([&] { order.push_back(3); });
    });
    s.post([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty()) << "nothing runs before the test drives the scheduler";
    // The count includes the item that the first callback posts while the run is under way; that
    // item goes behind the one already queued, hence 1, 2, 3.
    EXPECT_EQ(s.runPending(), 3);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(ManualScheduler, AfterRunsOnceAtItsVirtualTime) {
    ManualScheduler s;
    std::vector<double> firedAt;
    auto h = s.after(0.5, [&] { firedAt.push_back(s.now()); });
    EXPECT_TRUE(h.isActive());
    s.advance(0.49);
    EXPECT_TRUE(firedAt.empty());
    s.advance(0.01);
    ASSERT_EQ(firedAt.size(), 1u);
    EXPECT_DOUBLE_EQ(firedAt[0], 0.5);
    EXPECT_FALSE(h.isActive()) << "a one-shot task is done once it ran";
    s.advance(10);
    EXPECT_EQ(firedAt.size(), 1u);
}

TEST(ManualScheduler, EveryRepeatsAtEachPeriodUntilCancelled) {
    ManualScheduler s;
    std::vector<double> ticks;
    auto h = s.every(0.25, [&] { ticks.push_back(s.now()); });
    s.advance(1.0);
    EXPECT_EQ(ticks, (std::vector<double>{0.25, 0.5, 0.75, 1.0}));
    h.cancel();
    s.advance(1.0);
    EXPECT_EQ(ticks.size(), 4u);
    EXPECT_EQ(s.activeTimerCount(), 0u);
}

TEST(ManualScheduler, TimersFireInTimeOrderThenCreationOrder) {
    ManualScheduler s;
    std::vector<std::string> order;
    // The returned handle is dropped here, yet the timer must still fire: letting go of a handle
    // does not cancel its timer.
    s.after(0.3, [&] { order.push_back("c"); });
    s.after(0.1, [&] { order.push_back("a"); });
    s.after(0.3, [&] { order.push_back("d"); });
    s.after(0.2, [&] {
        order.push_back("b");
        // Work armed while time advances still fires within the same advance.
        s.after(0.05, [&] { order.push_back("b+"); });
    });
    // "b" runs at 0.2 and arms "b+" for 0.25, measured from the callback's own virtual time, so it
    // comes before the two timers due at 0.3.
    s.advance(1);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "b+", "c", "d"}));
}

TEST(ManualScheduler, CancelFromInsideAnotherTimerPreventsIt) {
    ManualScheduler s;
    bool second = false;
    // Declared ahead of the first timer because that callback captures it by reference; it is
    // assigned before time advances, so the cancel at 0.1 reaches the timer due at 0.2.
    TimerHandle h2;
    s.after(0.1, [&] { h2.cancel(); });
    h2 = s.after(0.2, [&] { second = true; });
    s.advance(1);
    EXPECT_FALSE(second);
}

TEST(ManualScheduler, PostFromAnotherThreadIsRunByTheTestThread) {
    ManualScheduler s;
    std::thread::id ranOn;
    std::thread t([&] { s.post([&] { ranOn = std::this_thread::get_id(); }); });
    // Joining first makes sure the work is queued before runPending looks for it.
    t.join();
    s.runPending();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(QtScheduler, PostAfterAndEveryRunOnTheEventLoop) {
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    QObject context;
    QtScheduler s(&context);
    std::vector<std::string> events;
    int ticks = 0;
    TimerHandle every;
    std::thread worker([&] { s.post([&] { events.push_back("posted from worker"); }); });
    worker.join();
    // The callback cancels its own timer through the captured handle, so a fourth tick would show
    // that cancelling from inside a running callback fails.
    every = s.every(0.01, [&] {
        if (++ticks == 3) every.cancel();
    });
    auto cancelled = s.after(0.02, [&] { events.push_back("cancelled"); });
    cancelled.cancel();
    // At 60 ms this ends the loop well after the third tick, due near 30 ms, and after the 20 ms
    // at which the cancelled timer would have fired.
    s.after(0.06, [&] {
        events.push_back("after");
        app.quit();
    });
    QElapsedTimer clock;
    clock.start();
    app.exec();
    EXPECT_EQ(events, (std::vector<std::string>{"posted from worker", "after"}));
    EXPECT_EQ(ticks, 3);
    EXPECT_GE(s.now(), 0.05);
}

// The guarantee every user of the scheduler relies on: a timer never runs before its
// deadline on the scheduler's own clock, whatever fraction of a millisecond the delay
// holds, and from whichever thread it was armed.
TEST(QtScheduler, TimersNeverRunBeforeTheirDeadlineOnItsOwnClock) {
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    QObject context;
    QtScheduler s(&context);
    struct Run {
        double delay;
        double armedAt;
        double ranAt = -1;
    };
    // 0 to about 12 ms in steps of 0.0371 ms, so every fraction of a millisecond comes up.
    std::vector<Run> runs;
    for (int k = 0; k < 320; ++k) runs.push_back({k * 0.0000371, 0});
    std::vector<Run> fromWorker;
    for (int k = 0; k < 40; ++k) fromWorker.push_back({0.0004 + k * 0.00023, 0});
    std::vector<double> ticks;
    TimerHandle every;
    double everyArmedAt = 0;
    const double period = 0.0027;
    // One for each single timer and one for the repeating timer, which reports only on its twelfth
    // tick: 320 + 40 + 1 = 361.
    int pending = int(runs.size() + fromWorker.size()) + 1;
    // The counter is a plain int, which relies on all these callbacks running on the event loop's
    // thread, including those armed by the worker.
    const auto done = [&] {
        if (--pending == 0) app.quit();
    };

    s.post([&] {
        for (Run& r : runs) {
            // Read before arming, so armedAt + delay can't be later than the real deadline and the
            // check below can't fail a timer that was on time.
            r.armedAt = s.now();
            // The callback keeps a pointer into the vector, which holds because both vectors are
            // filled before anything is armed and don't grow afterwards.
            s.after(r.delay, [&, run = &r] {
                run->ranAt = s.now();
                done();
            });
        }
        everyArmedAt = s.now();
        every = s.every(period, [&] {
            ticks.push_back(s.now());
            if (ticks.size() == 12) {
                every.cancel();
                done();
            }
        });
    });
    std::thread worker([&] {
        for (Run& r : fromWorker) {
            r.armedAt = s.now();
            s.after(r.delay, [&, run = &r] {
                run->ranAt = s.now();
                done();
            });
        }
    });
    worker.join();
    app.exec();

    int early = 0;
    for (const auto* list : {&runs, &fromWorker})
        for (const Run& r : *list) {
            EXPECT_GE(r.ranAt, r.armedAt + r.delay) << "delay " << r.delay * 1000 << " ms ran early";
            early += r.ranAt < r.armedAt + r.delay;
        }
    EXPECT_EQ(early, 0);
    ASSERT_EQ(ticks.size(), 12u);
    // Each tick is measured from the arming time and not from the tick before, so small early
    // steps can't add up unnoticed: the first is due after 2.7 ms, the twelfth after 32.4 ms.
    for (std::size_t n = 0; n < ticks.size(); ++n)
        EXPECT_GE(ticks[n], everyArmedAt + double(n + 1) * period) << "tick " << n + 1;
}
