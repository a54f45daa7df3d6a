#include "core/FramePool.h"

#include <benchmark/benchmark.h>

using namespace kalmo;

// Recycling a 1080p BGRA frame against allocating a new one each time.
static void BM_FramePoolAcquire1080p(benchmark::State& state) {
    FramePool pool(PixelFormat::BGRA, 1920, 1080);
    for (auto _ : state) {
        auto f = pool.acquire();
        benchmark::DoNotOptimize(f->data());
    }
}
BENCHMARK(BM_FramePoolAcquire1080p);

static void BM_FrameCreate1080p(benchmark::State& state) {
    for (auto _ : state) {
        auto f = Frame::create(PixelFormat::BGRA, 1920, 1080);
        benchmark::DoNotOptimize(f->data());
    }
}
BENCHMARK(BM_FrameCreate1080p);

BENCHMARK_MAIN();
