#include "sources/CaptureFrameImporter.h"

#include "sources/PixelFormatMapping.h"

#include <chrono>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace kalmo {

namespace {

// Bytes of one row of a plane, for the layouts we keep.
int rowBytes(PixelFormat format, int plane, int width) {
    const int chromaW = (width + 1) / 2;
    switch (format) {
    case PixelFormat::BGRA: return width * 4;
    case PixelFormat::YUYV422:
    case PixelFormat::UYVY422: return chromaW * 4;
    case PixelFormat::NV12: return plane == 0 ? width : chromaW * 2;
    case PixelFormat::YUV420P: return plane == 0 ? width : chromaW;
    }
    return 0;
}

double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

CaptureFrameImporter::CaptureFrameImporter() = default;

CaptureFrameImporter::~CaptureFrameImporter() { sws_freeContext(sws_); }

bool CaptureFrameImporter::sizeAllowed(int width, int height) {
    return width >= 1 && height >= 1 && width <= maxExtent && height <= maxExtent;
}

FramePtr CaptureFrameImporter::acquire(PixelFormat format, int width, int height) {
    if (!pool_ || pool_->format() != format || pool_->width() != width || pool_->height() != height)
        pool_ = std::make_unique<FramePool>(format, width, height, 4);
    return pool_->acquire();
}

FramePtr CaptureFrameImporter::import(const AVFrame& picture) {
    const int w = picture.width, h = picture.height;
    if (!sizeAllowed(w, h)) return nullptr;
    const auto source = static_cast<AVPixelFormat>(picture.format);
    const auto kept = pixelFormatOf(source);

    FramePtr frame;
    if (kept) {
        frame = acquire(*kept, w, h);
        if (!frame) return nullptr;
        for (int p = 0; p < frame->planeCount(); ++p) {
            if (!picture.data[p]) return nullptr;
            const int bytes = rowBytes(*kept, p, w);
            for (int y = 0; y < frame->planeHeight(p); ++y)
                std::memcpy(frame->data(p) + static_cast<std::ptrdiff_t>(y) * frame->stride(p),
                            picture.data[p] + static_cast<std::ptrdiff_t>(y) * picture.linesize[p],
                            static_cast<size_t>(bytes));
        }
    } else {
        if (!av_pix_fmt_desc_get(source) || !picture.data[0]) return nullptr;
        sws_ = sws_getCachedContext(sws_, w, h, source, w, h, AV_PIX_FMT_BGRA, SWS_BILINEAR,
                                    nullptr, nullptr, nullptr);
        if (!sws_) return nullptr;
        frame = acquire(PixelFormat::BGRA, w, h);
        if (!frame) return nullptr;
        uint8_t* dst[4] = {frame->data(0), nullptr, nullptr, nullptr};
        int dstStride[4] = {frame->stride(0), 0, 0, 0};
        if (sws_scale(sws_, picture.data, picture.linesize, 0, h, dst, dstStride) != h) return nullptr;
    }
    frame->timestamp = monotonicSeconds();
    return frame;
}

} // namespace kalmo
