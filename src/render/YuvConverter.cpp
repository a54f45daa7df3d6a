/*
 * Converts YUV frames row by row and remembers the results per source frame. converted() finds or
 * adds a cache entry under one lock shared by all callers, then runs toBGRA outside it through the
 * entry's once flag. Callers that share an entry wait for its single conversion, while other
 * frames can be converted at the same time.
 */
#include "render/YuvConverter.h"

#include "render/FramePoolCache.h"
#include "render/PixelKernels.h"
#include "render/RenderWorkerPool.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace kalmo {

namespace {

// 255/219 for luma; chroma factors from the Kr/Kb of each standard, scaled by 255/224.
constexpr YuvCoefficients bt601{1.164383f, 1.596027f, 0.391762f, 0.812968f, 2.017232f};
// The first chroma factor, with Kr 0.2126, is 2 x (1 - 0.2126) x 255/224 = 1.792741.
constexpr YuvCoefficients bt709{1.164383f, 1.792741f, 0.213249f, 0.532909f, 2.112402f};

void convertRow(const Frame& s, int y, const YuvCoefficients& c, uint8_t* out) {
    const int w = s.width();
    const auto row = [&](int plane, int line) { return s.data(plane) + static_cast<std::ptrdiff_t>(line) * s.stride(plane); };
    switch (s.format()) {
    case PixelFormat::NV12: kernels::yuvRowNV12(row(0, y), row(1, y / 2), w, c, out); break;
    case PixelFormat::YUV420P: kernels::yuvRowPlanar(row(0, y), row(1, y / 2), row(2, y / 2), w, c, out); break;
    case PixelFormat::YUYV422: kernels::yuvRowYUYV(row(0, y), w, c, out); break;
    case PixelFormat::UYVY422: kernels::yuvRowUYVY(row(0, y), w, c, out); break;
    case PixelFormat::BGRA: break;
    }
}

} // namespace

bool YuvConverter::toBGRA(const Frame& source, Frame& target, RenderWorkerPool* pool) {
    if (target.format() != PixelFormat::BGRA || source.format() == PixelFormat::BGRA ||
        target.width() != source.width() || target.height() != source.height())
        return false;
    const YuvCoefficients& c = source.height() >= 720 ? bt709 : bt601;
    // 1080 lines make 34 bands, the last with 24 lines.
    const int bands = (source.height() + bandRows - 1) / bandRows;
    auto band = [&](int b) {
        const int end = std::min(source.height(), (b + 1) * bandRows);
        for (int y = b * bandRows; y < end; ++y)
            convertRow(source, y, c, target.data() + static_cast<std::ptrdiff_t>(y) * target.stride());
    };
    if (pool)
        pool->run(bands, band);
    else
        for (int b = 0; b < bands; ++b) band(b);
    return true;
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

FramePtr YuvConverter::converted(const FramePtr& source, RenderWorkerPool* pool) {
    if (!source) return nullptr;
    static std::mutex mutex;
    static std::vector<CacheEntry> cache;
    std::shared_ptr<Conversion> conversion;
    {
        std::lock_guard lock(mutex);
        // Dropping dead entries first keeps the address comparison below sound: a new frame may be
        // allocated where a freed one was.
        std::erase_if(cache, [](const CacheEntry& e) { return e.source.expired(); });
        for (const auto& e : cache)
            if (e.key == source.get()) conversion = e.conversion;
        if (!conversion) {
            // With 16 live sources cached, the earliest added entry goes, and its frame is
            // converted again if requested later. Callers already holding its Conversion keep that
            // alive.
            if (cache.size() >= cacheLimit) cache.erase(cache.begin());
            conversion = std::make_shared<Conversion>();
            cache.push_back(CacheEntry{source.get(), source, conversion});
        }
    }
    // A conversion that returns false also uses up the flag, so this entry gives null from then on
    // without another try.
    std::call_once(conversion->once, [&] {
        FramePtr out = FramePoolCache::shared().acquire(source->width(), source->height());
        if (out && toBGRA(*source, *out, pool)) conversion->bgra = std::move(out);
    });
    return conversion->bgra;
}

} // namespace kalmo
