/*
 * Checks that a queue runs its work one after another on a thread of its own, and that sync, drain
 * and destruction each wait for work already submitted. The tests read plain variables written by
 * that work only after one of those waits.
 */
#include "core/SerialQueue.h"

#include <atomic>
#include <gtest/gtest.h>
#include <pthread.h>
#include <vector>

using namespace kalmo;

TEST(SerialQueue, RunsWorkInSubmissionOrderOnOneNamedThread) {
    std::vector<int> order;
    std::thread::id first;
    bool sameThread = true;
    char name[32] = {};
    {
        SerialQueue q("com.mervaloft.kalmo.test.queue");
        // Waiting here sets the thread id and name before later work compares against them.
        q.sync([&] {
            first = std::this_thread::get_id();
            pthread_getname_np(pthread_self(), name, sizeof name);
        });
        for (int i = 0; i < 200; ++i)
            q.async([&, i] {
                order.push_back(i);
                sameThread = sameThread && std::this_thread::get_id() == first;
            });
        q.drain();
        EXPECT_EQ(order.size(), 200u);
    }
    for (int i = 0; i < 200; ++i) ASSERT_EQ(order[static_cast<size_t>(i)], i);
    EXPECT_TRUE(sameThread);
    EXPECT_NE(first, std::this_thread::get_id());
    EXPECT_STREQ(name, "com.mervaloft.k") << "the kernel keeps the first 15 bytes";
}

TEST(SerialQueue, DestructionRunsQueuedWorkThenJoins) {
    std::atomic<int> ran{0};
    {
        SerialQueue q("kalmo.test");
        // The counter is declared outside the scope so that it outlives the queue, whose
        // destructor may still be running these items.
        for (int i = 0; i < 50; ++i) q.async([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 50);
}

TEST(SerialQueue, SyncFromTheQueueItselfDoesNotDeadlock) {
    SerialQueue q("kalmo.test");
    int value = 0;
    // The inner call is made on the queue's own thread; if it queued its work and waited, that
    // thread would be waiting for itself.
    q.sync([&] { q.sync([&] { value = 7; }); });
    EXPECT_EQ(value, 7);
}
