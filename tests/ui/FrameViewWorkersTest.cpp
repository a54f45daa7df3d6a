// The view workers at the process's exit.
#include "render/RenderWorkerPool.h"
#include "ui/views/FrameViewWorkers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

using namespace kalmo;

namespace {

// A job that renders for a while with the shared pool, as a view's picture does, and is
// still running when the process exits: the workers stop before the pool goes. (The
// exit waits for the job's first render, so that the pool is made, after the workers,
// before the exit begins: made later, it would be put away after them anyway.) The
// fault shows as a use of freed memory, which the sanitizer build reports.
TEST(FrameViewWorkersDeathTest, AJobStillRenderingAtExitKeepsItsPool) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<bool> started{false};
            FrameViewWorkers::shared().submit([&started] {
                std::atomic<int> sum{0};
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
                while (std::chrono::steady_clock::now() < until) {
                    RenderWorkerPool::shared().run(8, [&sum](int i) { sum += i; });
                    started = true;
                }
            });
            while (!started) std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
