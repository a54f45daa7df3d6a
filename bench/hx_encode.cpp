// 1080p60 HX encoding (BGRA in, H.264 packet out) with the threads an HX output uses,
// beside two threads (what it used before): the output holds 60 fps only above 60 frames/s.
#include "core/Frame.h"
#include "render/HXVideoEncoder.h"

#include <benchmark/benchmark.h>
#include <cstring>

using namespace kalmo;

namespace {
// A moving gradient, so every frame differs from the one before.
void paint(Frame& frame, int t) {
    for (int y = 0; y < frame.height(); ++y) {
        std::uint8_t* row = frame.data() + static_cast<std::ptrdiff_t>(y) * frame.stride();
        for (int x = 0; x < frame.width(); ++x) {
            row[4 * x + 0] = static_cast<std::uint8_t>(x + t);
            row[4 * x + 1] = static_cast<std::uint8_t>(y + 2 * t);
            row[4 * x + 2] = static_cast<std::uint8_t>((x ^ y) + t);
            row[4 * x + 3] = 255;
        }
    }
}

void BM_HXEncode1080p60(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    QString error;
    auto encoder = HXVideoEncoder::create(nullptr, 1920, 1080, FrameRate::p60, error, threads);
    if (!encoder) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    std::vector<FramePtr> frames;
    for (int i = 0; i < 8; ++i) {
        frames.push_back(Frame::create(PixelFormat::BGRA, 1920, 1080));
        paint(*frames.back(), i * 3);
    }
    std::size_t bytes = 0;
    int i = 0;
    for (auto _ : state) {
        auto encoded = encoder->encodeFrame(*frames[static_cast<std::size_t>(i++ % 8)], false);
        if (!encoded) {
            state.SkipWithError("encode failed");
            return;
        }
        bytes += encoded->data.size();
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["Mbit/s@60"] =
        static_cast<double>(bytes) * 8.0 / static_cast<double>(state.iterations()) * 60.0 / 1e6;
}
} // namespace

BENCHMARK(BM_HXEncode1080p60)->Arg(2)->Arg(HXVideoEncoder::defaultThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK_MAIN();
