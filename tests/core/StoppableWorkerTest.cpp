#include "core/StoppableWorker.h"

#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <pthread.h>
#include <string>
#include <vector>

using namespace kalmo;
using namespace std::chrono_literals;

namespace {

// Work held inside a call that no stop cuts short (a read of storage that does not
// answer) until the gate opens. The work keeps it, as it may outlive the test's body.
struct HeldWork {
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::promise<void> ended;
    std::future<void> hasEnded = ended.get_future();
};

} // namespace

TEST(StoppableWorker, WorkThatEndsWhenAskedIsWaitedForOnItsOwnNamedThread) {
    std::promise<std::string> name;
    auto named = name.get_future();
    StoppableWorker worker("kalmo.test.worker", "StoppableWorkerTest", QStringLiteral("the test's work"),
                           [&name](std::stop_token stop) {
                               char n[32] = {};
                               pthread_getname_np(pthread_self(), n, sizeof n);
                               name.set_value(n);
                               while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
                           });
    EXPECT_TRUE(worker.stop(60s)) << "it ends once asked";
    EXPECT_EQ(named.get(), "kalmo.test.work") << "the kernel keeps the first 15 bytes";
}

// Work that does not end when asked: a stop returns at its limit, the destructor at its
// default one, and the work is left to end by itself.
TEST(StoppableWorker, WorkHeldBeyondTheLimitIsLeftToEndByItself) {
    struct Row {
        const char* what;
        std::function<void(std::unique_ptr<StoppableWorker>&)> leave;
    };
    const std::vector<Row> rows{
        {"stop()",
         [](std::unique_ptr<StoppableWorker>& worker) {
             EXPECT_FALSE(worker->stop(10ms)) << "the work still runs";
             worker.reset();
         }},
        {"the destructor", [](std::unique_ptr<StoppableWorker>& worker) { worker.reset(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto held = std::make_shared<HeldWork>();
        auto worker = std::make_unique<StoppableWorker>("kalmo.test.held", "StoppableWorkerTest",
                                                        QStringLiteral("the test's work"), [held](std::stop_token) {
                                                            held->opened.wait();
                                                            held->ended.set_value();
                                                        });
        // Should leaving wait for the work, the gate opens after a minute, and the test
        // fails instead of hanging.
        std::promise<void> left;
        auto watchdog = std::async(std::launch::async, [held, returned = left.get_future()] {
            if (returned.wait_for(60s) == std::future_status::ready) return true;
            held->gate.set_value();
            return false;
        });
        row.leave(worker);
        left.set_value();
        ASSERT_TRUE(watchdog.get()) << "leaving waited for the work";
        EXPECT_NE(held->hasEnded.wait_for(0s), std::future_status::ready) << "the work was not cut short";
        held->gate.set_value();
        EXPECT_EQ(held->hasEnded.wait_for(60s), std::future_status::ready) << "the work ends by itself";
    }
}
