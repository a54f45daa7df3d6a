#include "render/FrameGeometry.h"
#include "render/Image.h"
#include "render/PipBorder.h"
#include "render/PixelBuffers.h"
#include "render/RenderWorkerPool.h"

#include <benchmark/benchmark.h>

#include <cstring>

using namespace kalmo;

namespace {

// A camera-like picture: smooth gradients with a green-screen block in the middle.
FramePtr testInput(int w, int h, int seed) {
    FramePtr f = Frame::create(PixelFormat::BGRA, w, h);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = f->data() + static_cast<std::ptrdiff_t>(y) * f->stride();
        for (int x = 0; x < w; ++x) {
            const bool screen = x > w / 4 && x < 3 * w / 4 && y > h / 4;
            row[4 * x + 0] = screen ? 20 : static_cast<uint8_t>((x + seed * 40) * 255 / w);
            row[4 * x + 1] = screen ? 220 : static_cast<uint8_t>((y + seed * 25) * 255 / h);
            row[4 * x + 2] = screen ? 30 : static_cast<uint8_t>((x + y + seed * 60) % 256);
            row[4 * x + 3] = 255;
        }
    }
    return f;
}

struct Scene {
    std::vector<FramePtr> inputs;  // two for the dissolve, five for the boxes
};

Scene& sceneFor(int w, int h) {
    static std::map<int, Scene> scenes;
    Scene& s = scenes[w];
    if (s.inputs.empty())
        for (int i = 0; i < 7; ++i) s.inputs.push_back(testInput(w, h, i));
    return s;
}

// One Program frame: the dissolve at 0.5 between two full-size inputs, keyed, over
// black, with five bordered boxes each scaled down from a full-size input.
Image composeFrame(const Scene& s, double W, double H) {
    ChromaKeyConfig key;
    key.isEnabled = true;
    const Image a = fit(Image::fromFrame(s.inputs[0]), ThumbnailAspectMode::crop, W, H);
    const Image b = fit(Image::fromFrame(s.inputs[1]), ThumbnailAspectMode::crop, W, H);
    const Image layer = Image::dissolve(a, b, 0.5).chromaKeyed(key);
    Image picture = layer.over(Image::constantColor({0, 0, 0, 1}).cropped({0, 0, W, H}));
    const double pw = 0.2 * W, ph = 0.2 * H;
    for (int i = 0; i < 5; ++i) {
        const Image content = fit(applyInputCrop(Image::fromFrame(s.inputs[2 + static_cast<size_t>(i)]),
                                                 InputCrop{0.05, 0.05, 0.0, 0.1}),
                                  ThumbnailAspectMode::crop, pw, ph);
        Image box = content;
        if (auto border = pipBorderImage(pw, ph)) box = border->over(content);
        const double x = (0.05 + 0.19 * i) * W, y = 0.05 * H;
        picture = box.translated(x, y).over(picture);
    }
    return picture;
}

void renderFrames(benchmark::State& state, RenderWorkerPool& pool) {
    const int W = static_cast<int>(state.range(0)), H = static_cast<int>(state.range(1));
    const Scene& s = sceneFor(W, H);
    RenderOptions options;
    options.pool = &pool;
    for (auto _ : state) {
        FramePtr out = renderToPixelBuffer(composeFrame(s, W, H), W, H, options);
        benchmark::DoNotOptimize(out->data());
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["threads"] = pool.threadCount();
}

void BM_ComposeOneCore(benchmark::State& state) {
    static RenderWorkerPool one(1);
    renderFrames(state, one);
}

void BM_ComposeAllCores(benchmark::State& state) { renderFrames(state, RenderWorkerPool::shared()); }

} // namespace

BENCHMARK(BM_ComposeOneCore)->Args({1920, 1080})->Args({3840, 2160})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComposeAllCores)->Args({1920, 1080})->Args({3840, 2160})->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
