/*
 * Keeps drawn borders in a list ordered by last use, with a map from size key to list position. A
 * request looks up under the lock, draws without it on a miss, then locks again and looks up once
 * more before storing. List, map and byte total change together under the one mutex, and each
 * look-up or insertion also evicts.
 */
#include "render/PipBorderCache.h"

#include "core/Frame.h"
#include "render/PipBorder.h"

#include <chrono>
#include <cmath>

namespace kalmo {

namespace {
double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

PipBorderCache::PipBorderCache(std::size_t byteBudget, Clock clock)
    : byteBudget_(byteBudget), clock_(clock ? std::move(clock) : Clock(steadySeconds)) {}

PipBorderCache& PipBorderCache::shared() {
    // Never put away, as the render pool: a picture rendered through the exit still
    // draws its borders from here.
    static PipBorderCache* const cache = new PipBorderCache;
    return *cache;
}

std::optional<Image> PipBorderCache::border(double width, double height) {
    const double rw = std::round(width), rh = std::round(height);
    // The negated tests also turn away NaN, and the upper bounds come before the casts to int,
    // which are undefined for values out of range.
    if (!(rw >= 1) || !(rh >= 1) || rw > Frame::maxExtent || rh > Frame::maxExtent) return std::nullopt;
    const int w = static_cast<int>(rw), h = static_cast<int>(rh);
    // Width above the low 20 bits, height in them: 320 x 180 gives 335544500. Boxes 319.8 and
    // 320.2 wide share a key, and so the drawing made for whichever came first.
    const std::uint64_t key = (static_cast<std::uint64_t>(w) << 20) | static_cast<std::uint64_t>(h);
    {
        std::lock_guard lock(mutex_);
        // The clock is read with the lock held, so times of use enter the list in order.
        if (auto image = lookUp(key, clock_())) return image;
    }
    // Drawn outside the lock: a drawing takes a while, and other sizes must not wait.
    std::optional<Image> drawn = drawPipBorder(width, height, w, h);
    if (!drawn) return std::nullopt;
    std::lock_guard lock(mutex_);
    // Counted even when the look-up below finds another thread's drawing and this one is dropped.
    ++drawn_;
    const double now = clock_();
    // Another thread may have drawn the same size meanwhile: every caller gets one drawing.
    if (auto image = lookUp(key, now)) return image;
    const std::size_t bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    entries_.push_front({key, *drawn, bytes, now});
    byKey_[key] = entries_.begin();
    heldBytes_ += bytes;
    evict(now);
    return drawn;
}

std::optional<Image> PipBorderCache::lookUp(std::uint64_t key, double now) {
    const auto it = byKey_.find(key);
    if (it == byKey_.end()) {
        evict(now);
        return std::nullopt;
    }
    // Splicing moves the node without invalidating its iterator, so the map entry stays right.
    entries_.splice(entries_.begin(), entries_, it->second);
    entries_.front().usedAt = now;
    evict(now);
    return entries_.front().image;
}

void PipBorderCache::evict(double now) {
    const auto dropOldest = [this] {
        heldBytes_ -= entries_.back().bytes;
        // The map needs the entry's key, so it is erased there before the entry itself goes.
        byKey_.erase(entries_.back().key);
        entries_.pop_back();
    };
    while (!entries_.empty() && now - entries_.back().usedAt > keepSeconds) dropOldest();
    while (entries_.size() > 1 && heldBytes_ > byteBudget_) dropOldest();
}

std::size_t PipBorderCache::sizeCount() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::size_t PipBorderCache::heldBytes() const {
    std::lock_guard lock(mutex_);
    return heldBytes_;
}

std::uint64_t PipBorderCache::drawnCount() const {
    std::lock_guard lock(mutex_);
    return drawn_;
}

} // namespace kalmo
