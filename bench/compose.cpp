#include "mixer/AudioRouter.h"
#include "core/ManualScheduler.h"
#include "core/MemorySettings.h"
#include "mixer/MixerState.h"
#include "render/ChromaKey.h"
#include "render/FrameGeometry.h"
#include "render/Image.h"
#include "render/PipBorder.h"
#include "render/PipBorderCache.h"
#include "render/PixelBuffers.h"
#include "render/ProgramImage.h"
#include "render/RenderWorkerPool.h"
#include "render/YuvConverter.h"
#include "sources/StillImageInput.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

using namespace kalmo;

// Every heap allocation of the process is counted, to show what a frame allocates
// once the pools are warm.
namespace {
std::atomic<long> allocations{0};
std::atomic<long> allocatedBytes{0};
} // namespace

void* operator new(std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    allocatedBytes.fetch_add(static_cast<long>(n), std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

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
    // Warm the pools, the tile scratch memory and the border cache first.
    for (int i = 0; i < 3; ++i) renderToPixelBuffer(composeFrame(s, W, H), W, H, options);
    long recipeAllocs = 0, recipeBytes = 0, renderAllocs = 0;
    for (auto _ : state) {
        const long a0 = allocations.load(), b0 = allocatedBytes.load();
        const Image picture = composeFrame(s, W, H);
        const long a1 = allocations.load(), b1 = allocatedBytes.load();
        FramePtr out = renderToPixelBuffer(picture, W, H, options);
        renderAllocs += allocations.load() - a1;
        recipeAllocs += a1 - a0;
        recipeBytes += b1 - b0;
        benchmark::DoNotOptimize(out->data());
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    // Building the recipe allocates its small step objects; rasterising allocates nothing.
    state.counters["recipe_allocs"] = static_cast<double>(recipeAllocs) / frames;
    state.counters["recipe_bytes"] = static_cast<double>(recipeBytes) / frames;
    state.counters["render_allocs"] = static_cast<double>(renderAllocs) / frames;
    state.counters["threads"] = pool.threadCount();
}

void BM_ComposeOneCore(benchmark::State& state) {
    static RenderWorkerPool one(1);
    renderFrames(state, one);
}

void BM_ComposeAllCores(benchmark::State& state) { renderFrames(state, RenderWorkerPool::shared()); }

// ---- the real Program frame of a busy show, composed from the mixer state

class SilentRouter final : public AudioRouter {
public:
    std::optional<AudioDeviceInfo> selectedOutputDevice() const override { return std::nullopt; }
    std::shared_ptr<void> observeSelectedOutputDevice(OutputDeviceObserver) override { return nullptr; }
    void ensureGainNode(const QUuid&) override {}
    void removeGainNode(const QUuid&) override {}
    void fadeOut(const QUuid&, double) override {}
    void setMuted(bool, const QUuid&) override {}
};

// A show on virtual time with seven still inputs of the given size: a fade half-way
// from one to the other with the Program key on both, and five bordered, cropped boxes.
struct BusyShow {
    ManualScheduler scheduler;
    MemorySettings settings;
    std::unique_ptr<MixerState> mixer;

    BusyShow(int w, int h) {
        mixer = std::make_unique<MixerState>(std::make_shared<SilentRouter>(), nullptr, scheduler, settings);
        std::vector<QUuid> ids;
        for (const FramePtr& frame : sceneFor(w, h).inputs) {
            const QImage picture(frame->data(), w, h, frame->stride(), QImage::Format_ARGB32_Premultiplied);
            auto still = std::make_shared<StillImageInput>(QStringLiteral("Input"), picture.copy());
            mixer->addInput(std::make_shared<AnyInputSource>(still));
            ids.push_back(still->id());
        }
        PictureInPictureList layout = mixer->pictureInPictures();
        for (std::size_t i = 0; i < 5 && i < layout.size(); ++i) {
            PictureInPictureConfig& slot = layout[i];
            slot.inputID = ids[2 + i];
            slot.isEnabled = true;
            slot.width = slot.height = 0.2;
            slot.centerX = 0.15 + 0.19 * static_cast<double>(i);
            slot.centerY = 0.15;
            slot.showBorder = true;
            mixer->setInputCrop(InputCrop{0.05, 0.05, 0.0, 0.1}, ids[2 + i]);
        }
        mixer->setPictureInPictures(layout);
        mixer->setProgramInputID(ids[0]);
        MixerScene keyed;
        keyed.id = QUuid::createUuid();
        keyed.inputID = ids[1];
        keyed.fadeDuration = 2.0;
        keyed.keying.isEnabled = true;
        mixer->setScenes({keyed});
        mixer->recallScene(keyed.id);
        scheduler.runPending();
        scheduler.advance(1.0);  // half-way through the fade
    }
};

void renderProgramFrames(benchmark::State& state, RenderWorkerPool& pool) {
    const int W = static_cast<int>(state.range(0)), H = static_cast<int>(state.range(1));
    static std::map<int, std::unique_ptr<BusyShow>> shows;
    auto& show = shows[W];
    if (!show) show = std::make_unique<BusyShow>(W, H);
    if (!show->mixer->programKeying() || !(show->mixer->transitionProgress() < 1)) {
        state.SkipWithError("the show is not keyed half-way through a fade");
        return;
    }
    RenderOptions options;
    options.pool = &pool;
    for (int i = 0; i < 3; ++i) renderToPixelBuffer(renderProgramFrame(*show->mixer, RenderSize{W, H}).image, W, H, options);
    for (auto _ : state) {
        const ProgramFrame frame = renderProgramFrame(*show->mixer, RenderSize{W, H});
        FramePtr out = renderToPixelBuffer(frame.image, W, H, options);
        benchmark::DoNotOptimize(out->data());
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["threads"] = pool.threadCount();
}

void BM_ProgramFrameOneCore(benchmark::State& state) {
    static RenderWorkerPool one(1);
    renderProgramFrames(state, one);
}

void BM_ProgramFrameAllCores(benchmark::State& state) { renderProgramFrames(state, RenderWorkerPool::shared()); }

// A keyed preview with light wrap, as the on-canvas PIP overlay asks for it twelve
// times a second: the key over a blurred background, at the source's own size.
void BM_KeyedPreviewWithLightWrap(benchmark::State& state) {
    const int W = static_cast<int>(state.range(0)), H = static_cast<int>(state.range(1));
    const Scene& s = sceneFor(W, H);
    ChromaKeyConfig key;
    key.isEnabled = true;
    key.lightWrap = 0.5;
    for (auto _ : state) {
        const Image out = applyLightWrap(Image::fromFrame(s.inputs[0]), Image::fromFrame(s.inputs[1]), key);
        FramePtr frame = renderToPixelBuffer(out, W, H);
        benchmark::DoNotOptimize(frame->data());
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Turning one camera frame in NV12 into BGRA (done once per camera frame).
void BM_ConvertNV12(benchmark::State& state) {
    const int W = static_cast<int>(state.range(0)), H = static_cast<int>(state.range(1));
    FramePtr camera = Frame::create(PixelFormat::NV12, W, H);
    std::memset(camera->data(0), 120, camera->byteCount());
    FramePtr target = Frame::create(PixelFormat::BGRA, W, H);
    RenderWorkerPool* pool = state.range(2) ? &RenderWorkerPool::shared() : nullptr;
    for (auto _ : state) benchmark::DoNotOptimize(YuvConverter::toBGRA(*camera, *target, pool));
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The borders of one tick of a show with five bordered boxes on the 1080p outputs and
// the same five on the 720p stream: ten sizes, each looked up once a tick. "drawn" counts
// the borders drawn per tick once the first tick has drawn them all.
void BM_PipBordersOfOneTick(benchmark::State& state) {
    std::vector<std::pair<double, double>> sizes;
    for (const auto& [W, H] : {std::pair{1920.0, 1080.0}, std::pair{1280.0, 720.0}})
        for (double f : {0.2, 0.22, 0.24, 0.26, 0.28}) sizes.emplace_back(f * W, f * H);
    PipBorderCache& cache = PipBorderCache::shared();
    for (const auto& [w, h] : sizes) benchmark::DoNotOptimize(pipBorderImage(w, h));
    const std::uint64_t drawnBefore = cache.drawnCount();
    for (auto _ : state)
        for (const auto& [w, h] : sizes) benchmark::DoNotOptimize(pipBorderImage(w, h));
    state.counters["drawn"] =
        static_cast<double>(cache.drawnCount() - drawnBefore) / static_cast<double>(state.iterations());
}

} // namespace

BENCHMARK(BM_PipBordersOfOneTick)->UseRealTime()->Unit(benchmark::kMicrosecond);
// Third argument: 0 on the calling thread, 1 in bands on every core.
BENCHMARK(BM_ConvertNV12)
    ->Args({1920, 1080, 0})
    ->Args({3840, 2160, 0})
    ->Args({1920, 1080, 1})
    ->Args({3840, 2160, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyedPreviewWithLightWrap)->Args({1920, 1080})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComposeOneCore)->Args({1920, 1080})->Args({3840, 2160})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComposeAllCores)->Args({1920, 1080})->Args({3840, 2160})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgramFrameOneCore)->Args({1920, 1080})->Args({3840, 2160})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgramFrameAllCores)->Args({1920, 1080})->Args({3840, 2160})->UseRealTime()->Unit(benchmark::kMillisecond);

// With KALMO_DUMP_COMPOSE_INPUTS set to a folder, writes the input frames there as raw
// BGRA files (in<i>_<W>x<H>.bgra) for compose_ffmpeg.sh and exits.
int main(int argc, char** argv) {
    if (const char* dir = std::getenv("KALMO_DUMP_COMPOSE_INPUTS")) {
        for (auto [w, h] : {std::pair{1920, 1080}, {3840, 2160}}) {
            const Scene& s = sceneFor(w, h);
            for (size_t i = 0; i < s.inputs.size(); ++i) {
                const std::string path = std::string(dir) + "/in" + std::to_string(i) + "_" + std::to_string(w) +
                                         "x" + std::to_string(h) + ".bgra";
                std::FILE* f = std::fopen(path.c_str(), "wb");
                if (!f) return 1;
                for (int y = 0; y < h; ++y)
                    std::fwrite(s.inputs[i]->data() + static_cast<std::ptrdiff_t>(y) * s.inputs[i]->stride(), 4,
                                static_cast<size_t>(w), f);
                std::fclose(f);
            }
        }
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
