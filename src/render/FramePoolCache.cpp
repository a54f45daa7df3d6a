#include "render/FramePoolCache.h"

#include <vector>

namespace kalmo {

FramePoolCache& FramePoolCache::shared() {
    // Never put away, as the render pool: a picture rendered through the exit still
    // takes its frames here.
    static FramePoolCache* const cache = new FramePoolCache;
    return *cache;
}

std::shared_ptr<FramePool> FramePoolCache::pool(int width, int height) {
    if (width <= 0 || height <= 0 || width > Frame::maxExtent || height > Frame::maxExtent) return nullptr;
    const std::string key = std::to_string(width) + "x" + std::to_string(height);
    trimNowAndThen();
    {
        std::lock_guard lock(mutex_);
        if (auto it = pools_.find(key); it != pools_.end()) return it->second;
    }
    auto made = std::make_shared<FramePool>(PixelFormat::BGRA, width, height, idleFramesKept);
    std::lock_guard lock(mutex_);
    // Another thread may have made one meanwhile: everyone shares the first.
    auto [it, inserted] = pools_.emplace(key, std::move(made));
    return it->second;
}

void FramePoolCache::trimNowAndThen() {
    std::vector<std::shared_ptr<FramePool>> pools;
    {
        std::lock_guard lock(mutex_);
        const double now = RecentPeak::steadyNow();
        if (now < lastTrim_ + RecentPeak::defaultWindowSeconds) return;
        lastTrim_ = now;
        for (const auto& [key, pool] : pools_) pools.push_back(pool);
    }
    for (const auto& pool : pools) pool->trimIdle();
}

FramePtr FramePoolCache::acquire(int width, int height) {
    auto p = pool(width, height);
    return p ? p->acquire() : nullptr;
}

std::size_t FramePoolCache::poolCount() const {
    std::lock_guard lock(mutex_);
    return pools_.size();
}

} // namespace kalmo
