#include "platform/LoopbackPayloadPool.h"

#include <algorithm>
#include <cstring>

namespace kalmo {

LoopbackPayloadPool::LoopbackPayloadPool(std::size_t keep) : shared_(std::make_shared<Shared>()) {
    shared_->keep = keep;
}

LoopbackPayloadPool::~LoopbackPayloadPool() {
    std::lock_guard lock(shared_->mutex);
    shared_->idle.clear();
    shared_->keep = 0;
}

std::shared_ptr<const LoopbackBytes> LoopbackPayloadPool::copy(const void* data, std::size_t size) {
    std::unique_ptr<LoopbackBytes> bytes;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->use.takeOut(RecentPeak::steadyNow());
        auto& idle = shared_->idle;
        // The idle payload with room enough and the least to spare, never one more than
        // twice too large: a sound block does not hold on to a picture's memory.
        auto best = idle.end();
        for (auto it = idle.begin(); it != idle.end(); ++it) {
            const std::size_t room = (*it)->capacity();
            if (room >= size && room / 2 <= size && (best == idle.end() || room < (*best)->capacity())) best = it;
        }
        if (best != idle.end()) {
            bytes = std::move(*best);
            idle.erase(best);
        }
    }
    if (!bytes) bytes = std::make_unique<LoopbackBytes>();
    if (bytes->capacity() < size) bytes->reserve(size);
    // Nothing is cleared (the allocator leaves new bytes as they are): every byte is
    // written by the copy.
    bytes->resize(size);
    if (size) std::memcpy(bytes->data(), data, size);
    std::weak_ptr<Shared> pool = shared_;
    return std::shared_ptr<const LoopbackBytes>(bytes.release(), [pool](const LoopbackBytes* p) {
        std::unique_ptr<LoopbackBytes> owned(const_cast<LoopbackBytes*>(p));
        auto shared = pool.lock();
        if (!shared) return;
        std::lock_guard lock(shared->mutex);
        const double now = RecentPeak::steadyNow();
        shared->use.bringBack(now);
        if (shared->idle.size() < shared->use.idleRoom(shared->keep, now)) shared->idle.push_back(std::move(owned));
    });
}

std::size_t LoopbackPayloadPool::idleCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->idle.size();
}

} // namespace kalmo
