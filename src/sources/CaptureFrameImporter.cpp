/*
 * Turns a decoded picture into a pooled frame stamped with the monotonic clock. import() checks
 * the size, then either copies the planes as they are or converts them to BGRA through swscale.
 * The pool and the swscale context live on between calls and are rebuilt when the picture's
 * properties change, so a steady stream reuses both. Calls share that state without a lock, so
 * they must not overlap.
 */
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
    // Rounded up so that an odd width keeps its last column: width 5 gives 3 chroma samples, hence
    // 12 bytes for a packed 4:2:2 row and 6 for an NV12 chroma row.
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
    // A pool serves one format and size, so a change in either replaces it.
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
            // Row by row, because the picture and the pooled frame may pad their rows differently;
            // only the visible bytes are copied, each side stepping by its own stride.
            for (int y = 0; y < frame->planeHeight(p); ++y)
                std::memcpy(frame->data(p) + static_cast<std::ptrdiff_t>(y) * frame->stride(p),
                            picture.data[p] + static_cast<std::ptrdiff_t>(y) * picture.linesize[p],
                            static_cast<size_t>(bytes));
        }
    } else {
        if (!av_pix_fmt_desc_get(source) || !picture.data[0]) return nullptr;
        // JPEG cameras deliver full-range YUV; say so explicitly instead of through the
        // old "J" layouts.
        bool fullRange = picture.color_range == AVCOL_RANGE_JPEG;
        AVPixelFormat layout = source;
        switch (source) {
        case AV_PIX_FMT_YUVJ420P: layout = AV_PIX_FMT_YUV420P, fullRange = true; break;
        case AV_PIX_FMT_YUVJ422P: layout = AV_PIX_FMT_YUV422P, fullRange = true; break;
        case AV_PIX_FMT_YUVJ444P: layout = AV_PIX_FMT_YUV444P, fullRange = true; break;
        case AV_PIX_FMT_YUVJ440P: layout = AV_PIX_FMT_YUV440P, fullRange = true; break;
        case AV_PIX_FMT_YUVJ411P: layout = AV_PIX_FMT_YUV411P, fullRange = true; break;
        default: break;
        }
        // The range is part of the key because it is set on the context: the same layout and size
        // with another range needs a new one.
        const ConversionKey key{layout, w, h, fullRange};
        if (!sws_ || !(key == swsKey_)) {
            sws_freeContext(sws_);
            sws_ = sws_getContext(w, h, layout, w, h, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr,
                                  nullptr);
            // After a failure sws_ is null, so the next picture tries again whatever swsKey_
            // holds.
            if (!sws_) return nullptr;
            const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
            // The source range follows the picture, while the output is always full range. The
            // last three values are neutral: brightness 0, contrast and saturation 1.0 in 16.16
            // fixed point.
            sws_setColorspaceDetails(sws_, coefficients, fullRange ? 1 : 0, coefficients, 1, 0,
                                     1 << 16, 1 << 16);
            swsKey_ = key;
        }
        frame = acquire(PixelFormat::BGRA, w, h);
        if (!frame) return nullptr;
        uint8_t* dst[4] = {frame->data(0), nullptr, nullptr, nullptr};
        int dstStride[4] = {frame->stride(0), 0, 0, 0};
        // sws_scale returns the number of rows it wrote; anything but the full height drops the
        // frame instead of passing on a partial picture.
        if (sws_scale(sws_, picture.data, picture.linesize, 0, h, dst, dstStride) != h) return nullptr;
    }
    frame->timestamp = monotonicSeconds();
    return frame;
}

} // namespace kalmo
