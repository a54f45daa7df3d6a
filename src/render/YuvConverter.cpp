#include "render/YuvConverter.h"

#include "render/FramePoolCache.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <array>
#include <memory>
#include <mutex>
#include <vector>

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

struct ScalerContext {
    std::unique_ptr<SwsContext, ContextDeleter> context;
    int width = 0, height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
};

// A few scaler contexts per thread, one per frame shape.
SwsContext* contextFor(int width, int height, AVPixelFormat format) {
    thread_local std::array<ScalerContext, 4> contexts;
    thread_local unsigned next = 0;
    for (auto& c : contexts)
        if (c.context && c.width == width && c.height == height && c.format == format) return c.context.get();
    ScalerContext& c = contexts[next++ % contexts.size()];
    c.context.reset(sws_getContext(width, height, format, width, height, AV_PIX_FMT_BGRA,
                                   SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr));
    if (!c.context) return nullptr;
    const int space = height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    // Source in video range, target in full range; brightness, contrast, saturation neutral.
    sws_setColorspaceDetails(c.context.get(), sws_getCoefficients(space), 0, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             0, 1 << 16, 1 << 16);
    c.width = width;
    c.height = height;
    c.format = format;
    return c.context.get();
}

} // namespace

bool YuvConverter::toBGRA(const Frame& source, Frame& target) {
    if (target.format() != PixelFormat::BGRA || target.width() != source.width() ||
        target.height() != source.height())
        return false;
    const AVPixelFormat in = avFormatOf(source.format());
    if (in == AV_PIX_FMT_NONE || in == AV_PIX_FMT_BGRA) return false;
    SwsContext* ctx = contextFor(source.width(), source.height(), in);
    if (!ctx) return false;
    const uint8_t* srcPlanes[4] = {nullptr, nullptr, nullptr, nullptr};
    int srcStrides[4] = {0, 0, 0, 0};
    for (int p = 0; p < source.planeCount(); ++p) {
        srcPlanes[p] = source.data(p);
        srcStrides[p] = source.stride(p);
    }
    uint8_t* dstPlanes[4] = {target.data(0), nullptr, nullptr, nullptr};
    int dstStrides[4] = {target.stride(0), 0, 0, 0};
    return sws_scale(ctx, srcPlanes, srcStrides, 0, source.height(), dstPlanes, dstStrides) == source.height();
}

namespace {
struct Conversion {
    std::once_flag once;
    FramePtr bgra;
};
struct CacheEntry {
    const Frame* key;
    std::weak_ptr<Frame> source;
    std::shared_ptr<Conversion> conversion;
};
constexpr std::size_t cacheLimit = 16;
} // namespace

FramePtr YuvConverter::converted(const FramePtr& source) {
    if (!source) return nullptr;
    static std::mutex mutex;
    static std::vector<CacheEntry> cache;
    std::shared_ptr<Conversion> conversion;
    {
        std::lock_guard lock(mutex);
        std::erase_if(cache, [](const CacheEntry& e) { return e.source.expired(); });
        for (const auto& e : cache)
            if (e.key == source.get()) conversion = e.conversion;
        if (!conversion) {
            if (cache.size() >= cacheLimit) cache.erase(cache.begin());
            conversion = std::make_shared<Conversion>();
            cache.push_back(CacheEntry{source.get(), source, conversion});
        }
    }
    std::call_once(conversion->once, [&] {
        FramePtr out = FramePoolCache::shared().acquire(source->width(), source->height());
        if (out && toBGRA(*source, *out)) conversion->bgra = std::move(out);
    });
    return conversion->bgra;
}

} // namespace kalmo
