// The view workers at the process's exit.
#include "render/FramePoolCache.h"
#include "render/PipBorderCache.h"
#include "render/RenderWorkerPool.h"
#include "ui/views/FrameViewWorkers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

using namespace kalmo;

namespace {

// A job that renders for a while, as a view's picture does (the shared render pool, its
// frames, PIP borders), and is still running when the process exits: what it renders
// with is still there. (The exit waits for the job's first render, so that all of it
// is made, after the workers, before the exit begins: made later, it would be put away
// after them anyway.) The fault shows as a use of freed memory, which the sanitizer
// build reports.
TEST(FrameViewWorkersDeathTest, AJobStillRenderingAtExitKeepsWhatItRendersWith) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<bool> started{false};
            FrameViewWorkers::shared().submit([&started] {
                std::atomic<int> sum{0};
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
                while (std::chrono::steady_clock::now() < until) {
                    RenderWorkerPool::shared().run(8, [&sum](int i) { sum += i; });
                    if (!FramePoolCache::shared().acquire(64, 36) || !PipBorderCache::shared().border(64, 36)) std::abort();
                    started = true;
                }
            });
            while (!started) std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
