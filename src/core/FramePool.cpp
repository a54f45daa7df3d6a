#include "core/FramePool.h"

namespace kalmo {

FramePool::FramePool(PixelFormat format, int width, int height, std::size_t keep)
    : format_(format), width_(width), height_(height), shared_(std::make_shared<Shared>()) {
    shared_->keep = keep;
}

FramePool::~FramePool() = default;

FramePtr FramePool::acquire() {
    std::unique_ptr<Frame> frame;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->use.takeOut(RecentPeak::steadyNow());
        if (!shared_->idle.empty()) {
            frame = std::move(shared_->idle.back());
            shared_->idle.pop_back();
        }
    }
    if (!frame) {
        frame = Frame::make(format_, width_, height_);
        std::lock_guard lock(shared_->mutex);
        if (!frame) {
            shared_->use.bringBack(RecentPeak::steadyNow());
            return nullptr;
        }
        ++shared_->created;
    }
    frame->timestamp = 0.0;
    std::weak_ptr<Shared> home = shared_;
    return FramePtr(frame.release(), [home](Frame* f) {
        std::unique_ptr<Frame> owned(f);
        if (auto shared = home.lock()) {
            std::lock_guard lock(shared->mutex);
            const double now = RecentPeak::steadyNow();
            shared->use.bringBack(now);
            if (shared->idle.size() < shared->use.idleRoom(shared->keep, now))
                shared->idle.push_back(std::move(owned));
        }
    });
}

void FramePool::trimIdle() {
    std::vector<std::unique_ptr<Frame>> surplus;
    std::lock_guard lock(shared_->mutex);
    const std::size_t room = shared_->use.idleRoom(shared_->keep, RecentPeak::steadyNow());
    while (shared_->idle.size() > room) {
        surplus.push_back(std::move(shared_->idle.back()));
        shared_->idle.pop_back();
    }
}

std::size_t FramePool::idleCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->idle.size();
}

std::size_t FramePool::createdCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->created;
}

} // namespace kalmo
