#include "core/BusyNeighbour.h"
#include "core/FramePool.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace kalmo;

TEST(Frame, LayoutPerFormat) {
    struct Case {
        PixelFormat format;
        int planes;
        int minStride0;
    } cases[] = {
        {PixelFormat::BGRA, 1, 1920 * 4},
        {PixelFormat::NV12, 2, 1920},
        {PixelFormat::YUYV422, 1, 1920 * 2},
        {PixelFormat::YUV420P, 3, 1920},
    };
    for (const auto& c : cases) {
        auto f = Frame::create(c.format, 1920, 1081);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->planeCount(), c.planes);
        EXPECT_GE(f->stride(0), c.minStride0);
        EXPECT_EQ(f->stride(0) % 64, 0);
        for (int p = 0; p < f->planeCount(); ++p) {
            ASSERT_NE(f->data(p), nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(f->data(p)) % 64, 0u);
        }
        if (c.planes > 1) {
            EXPECT_EQ(f->planeHeight(1), 541) << "odd heights round chroma up";
        }
        // The whole of every plane is writable.
        for (int p = 0; p < f->planeCount(); ++p)
            std::fill_n(f->data(p), static_cast<size_t>(f->stride(p)) * f->planeHeight(p), 0x7f);
    }
}

TEST(Frame, ImpossibleSizesGiveNoFrame) {
    EXPECT_FALSE(Frame::create(PixelFormat::BGRA, 0, 10));
    EXPECT_FALSE(Frame::create(PixelFormat::BGRA, 10, -1));
    EXPECT_FALSE(Frame::create(PixelFormat::BGRA, Frame::maxExtent + 1, 10));
}

TEST(FramePool, ReusesReleasedFramesAndKeepsWhatABurstNeededForTheNext) {
    FramePool pool(PixelFormat::BGRA, 64, 32, 2);
    uint8_t* firstMemory = nullptr;
    {
        auto a = pool.acquire();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->width(), 64);
        EXPECT_EQ(a->height(), 32);
        firstMemory = a->data();
        a->timestamp = 12.5;
    }
    EXPECT_EQ(pool.idleCount(), 1u);
    auto b = pool.acquire();
    EXPECT_EQ(b->data(), firstMemory) << "a released frame is handed out again";
    EXPECT_EQ(b->timestamp, 0.0) << "reused frames start without a stale timestamp";
    EXPECT_EQ(pool.createdCount(), 1u);
    // A burst of five out at once (a queue filling) beyond the two kept in any case:
    // all of them wait for the next burst, which then takes no new frame.
    for (int burst = 0; burst < 2; ++burst) {
        std::vector<FramePtr> held;
        for (int i = 0; i < 5; ++i) held.push_back(pool.acquire());
        held.clear();
        EXPECT_EQ(pool.idleCount(), 5u);
        EXPECT_EQ(pool.createdCount(), 6u);
    }
}

TEST(FramePool, FramesOutliveTheirPool) {
    FramePtr survivor;
    {
        FramePool pool(PixelFormat::NV12, 16, 16);
        survivor = pool.acquire();
    }
    ASSERT_TRUE(survivor);
    survivor->data(1)[0] = 1;  // still valid memory
    survivor.reset();          // freed, not returned to a dead pool
}

TEST(FramePool, ConcurrentAcquireAndRelease) {
    FramePool pool(PixelFormat::BGRA, 8, 8, 4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                auto f = pool.acquire();
                f->data()[0] = static_cast<uint8_t>(i);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_LE(pool.idleCount(), 4u);
    EXPECT_LE(pool.createdCount(), 8u) << "frames are recycled, not made per acquire";
}

namespace {
// Waits (up to `seconds`) for the pool's reserve thread to bring its idle frames to `count`.
bool waitForIdle(const FramePool& pool, std::size_t count, int seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (pool.idleCount() < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return pool.idleCount() == count;
}
} // namespace

// A holder that sees a burst coming has the frames made ahead, off its own thread: the
// burst then takes no fresh frame, and the frames stay while reserved, however little
// was asked for lately, until the reserve is let go.
TEST(FramePool, AReserveIsMadeAheadCountsWhatIsOutAndStaysUntilLetGo) {
    FramePool pool(PixelFormat::BGRA, 64, 32, 2);
    FramePtr shown = pool.acquire();
    pool.reserve(6);
    ASSERT_TRUE(waitForIdle(pool, 5)) << "the frame out counts toward the six: " << pool.idleCount();
    EXPECT_EQ(pool.createdCount(), 6u);
    EXPECT_EQ(pool.reserved(), 6u);
    pool.trimIdle();
    EXPECT_EQ(pool.idleCount(), 5u) << "a reserve is kept beyond the recent peak";
    {
        std::vector<FramePtr> burst;
        for (int i = 0; i < 5; ++i) burst.push_back(pool.acquire());
        EXPECT_EQ(pool.createdCount(), 6u) << "the burst found its frames ready";
        EXPECT_EQ(pool.idleCount(), 0u);
    }
    EXPECT_EQ(pool.idleCount(), 5u) << "brought back, they wait for the next burst";
    pool.reserve(0);
    pool.trimIdle();
    EXPECT_EQ(pool.idleCount(), 5u) << "let go of the reserve, the pool still keeps its recent peak";
    EXPECT_EQ(pool.reserved(), 0u);
}

// A reserve lowered (an input disarmed, or one whose source stopped sending) lets its
// idle frames go at once, not only as frames come back.
TEST(FramePool, AReserveLoweredLetsItsIdleFramesGoAtOnce) {
    FramePool pool(PixelFormat::BGRA, 64, 32, 2);
    pool.reserve(6);
    ASSERT_TRUE(waitForIdle(pool, 6));
    pool.reserve(3);
    EXPECT_EQ(pool.idleCount(), 3u);
    pool.reserve(0);
    EXPECT_EQ(pool.idleCount(), 2u) << "the frames the pool keeps in any case";
}

// Beside a program that keeps the processor busy, the reserve is still made: behind the
// live work, not only when nothing else wants the processor.
TEST(FramePool, AReserveIsMadeBesideABusyProgram) {
    kalmo::test::BusyNeighbour busy;
    ASSERT_TRUE(busy.running());
    FramePool pool(PixelFormat::BGRA, 1920, 1080);
    pool.reserve(6);
    // Behind every other test running beside it too: it may take a few seconds.
    EXPECT_TRUE(waitForIdle(pool, 6, 30)) << pool.idleCount() << " of 6 made in 30 s";
}

// The reserve thread stops when the pool goes, with no frame returned to a dead pool.
TEST(FramePool, APoolGoneWhileItsReserveIsMadeStopsIt) {
    for (int round = 0; round < 3; ++round) {
        FramePool pool(PixelFormat::BGRA, 1920, 1080);
        pool.reserve(1000);
    }
    FramePool after(PixelFormat::NV12, 16, 16, 0);
    after.reserve(2);
    EXPECT_TRUE(waitForIdle(after, 2)) << "the thread goes on to the next pool's reserve";
}
