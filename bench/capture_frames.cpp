#include "sources/CaptureFrameImporter.h"
#include "sources/FrameImage.h"

#include <benchmark/benchmark.h>
#include <cstring>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

using namespace kalmo;

namespace {
AVFrame* devicePicture(AVPixelFormat format) {
    AVFrame* f = av_frame_alloc();
    f->format = format;
    f->width = 1920;
    f->height = 1080;
    av_frame_get_buffer(f, 0);
    for (int i = 0; i < AV_NUM_DATA_POINTERS && f->buf[i]; ++i) std::memset(f->buf[i]->data, 100, f->buf[i]->size);
    return f;
}
} // namespace

// Taking a 1080p camera picture in: a copy for the layouts kept as they are, a
// conversion for a JPEG camera's full-range 4:2:2.
static void BM_ImportDevicePicture1080p(benchmark::State& state) {
    AVFrame* picture = devicePicture(static_cast<AVPixelFormat>(state.range(0)));
    CaptureFrameImporter importer;
    for (auto _ : state) {
        auto frame = importer.import(*picture);
        benchmark::DoNotOptimize(frame.get());
    }
    av_frame_free(&picture);
}
BENCHMARK(BM_ImportDevicePicture1080p)
    ->Arg(AV_PIX_FMT_YUYV422)
    ->Arg(AV_PIX_FMT_NV12)
    ->Arg(AV_PIX_FMT_YUVJ422P)
    ->Unit(benchmark::kMillisecond);

// The snapshot of a 1080p camera frame as BGRA.
static void BM_SnapshotYuyv1080p(benchmark::State& state) {
    auto frame = Frame::create(PixelFormat::YUYV422, 1920, 1080);
    std::memset(frame->data(0), 128, frame->byteCount());
    for (auto _ : state) {
        QImage image = bgraImageOf(*frame);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_SnapshotYuyv1080p)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
