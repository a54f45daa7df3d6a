#include "render/YuvConverter.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace kalmo {

namespace {

AVPixelFormat avFormatOf(PixelFormat f) {
    switch (f) {
    case PixelFormat::NV12: return AV_PIX_FMT_NV12;
    case PixelFormat::YUYV422: return AV_PIX_FMT_YUYV422;
    case PixelFormat::UYVY422: return AV_PIX_FMT_UYVY422;
    case PixelFormat::YUV420P: return AV_PIX_FMT_YUV420P;
    case PixelFormat::BGRA: return AV_PIX_FMT_BGRA;
    }
    return AV_PIX_FMT_NONE;
}

struct ContextDeleter {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};

// One scaler context per thread, kept while the frames keep their shape.
struct ThreadContext {
    std::unique_ptr<SwsContext, ContextDeleter> context;
    int width = 0, height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
};

} // namespace

bool YuvConverter::toBGRA(const Frame& source, Frame& target) {
    if (target.format() != PixelFormat::BGRA || target.width() != source.width() ||
        target.height() != source.height())
        return false;
    const AVPixelFormat in = avFormatOf(source.format());
    if (in == AV_PIX_FMT_NONE || in == AV_PIX_FMT_BGRA) return false;

    thread_local ThreadContext tc;
    if (!tc.context || tc.width != source.width() || tc.height != source.height() || tc.format != in) {
        tc.context.reset(sws_getContext(source.width(), source.height(), in, source.width(), source.height(),
                                        AV_PIX_FMT_BGRA, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                                        nullptr, nullptr, nullptr));
        if (!tc.context) return false;
        const int space = source.height() >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
        const int* coeffs = sws_getCoefficients(space);
        // Source in video range, target in full range; brightness, contrast, saturation neutral.
        sws_setColorspaceDetails(tc.context.get(), coeffs, 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                                 1 << 16, 1 << 16);
        tc.width = source.width();
        tc.height = source.height();
        tc.format = in;
    }
    const uint8_t* srcPlanes[4] = {source.data(0), nullptr, nullptr, nullptr};
    int srcStrides[4] = {source.stride(0), 0, 0, 0};
    for (int p = 1; p < source.planeCount(); ++p) {
        srcPlanes[p] = source.data(p);
        srcStrides[p] = source.stride(p);
    }
    uint8_t* dstPlanes[4] = {target.data(0), nullptr, nullptr, nullptr};
    int dstStrides[4] = {target.stride(0), 0, 0, 0};
    const int rows = sws_scale(tc.context.get(), srcPlanes, srcStrides, 0, source.height(), dstPlanes, dstStrides);
    return rows == source.height();
}

} // namespace kalmo
