#include "core/FramePool.h"

#include "core/SerialQueue.h"

#include <algorithm>
#include <utility>

namespace kalmo {

namespace {
// One thread grows every pool's reserve, in the background: writing fresh memory the
// first time is the kernel clearing it, slow on some machines (seconds a gigabyte), and
// nothing waits for it.
SerialQueue& reserveQueue() {
    static SerialQueue queue("com.mervaloft.kalmo.frame-pool.reserve");
    static const bool inBackground = [] {
        queue.async([] { moveCurrentThreadToBackground(); });
        return true;
    }();
    (void)inBackground;
    return queue;
}
} // namespace

std::size_t FramePool::Shared::idleRoom(double now) {
    const std::size_t out = use.out();
    return std::max(use.idleRoom(keep, now), reserved > out ? reserved - out : 0);
}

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
            if (shared->idle.size() < shared->idleRoom(now))
                shared->idle.push_back(std::move(owned));
        }
    });
}

void FramePool::trimIdle() {
    std::vector<std::unique_ptr<Frame>> surplus;
    std::lock_guard lock(shared_->mutex);
    const std::size_t room = shared_->idleRoom(RecentPeak::steadyNow());
    while (shared_->idle.size() > room) {
        surplus.push_back(std::move(shared_->idle.back()));
        shared_->idle.pop_back();
    }
}

void FramePool::reserve(std::size_t count) {
    std::size_t before = 0;
    {
        std::lock_guard lock(shared_->mutex);
        before = std::exchange(shared_->reserved, count);
    }
    // What was kept for a larger reserve goes now, not only as frames come back (a
    // source that stopped sending brings none back).
    if (count < before) trimIdle();
    if (count == 0) return;
    reserveQueue().async([home = std::weak_ptr<Shared>(shared_), format = format_, width = width_, height = height_] {
        grow(home, format, width, height);
    });
}

std::size_t FramePool::reserved() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->reserved;
}

void FramePool::grow(const std::weak_ptr<Shared>& home, PixelFormat format, int width, int height) {
    for (;;) {
        const auto shared = home.lock();
        if (!shared) return;
        {
            std::lock_guard lock(shared->mutex);
            if (shared->idle.size() + shared->use.out() >= shared->reserved) return;
        }
        std::unique_ptr<Frame> frame = Frame::make(format, width, height);
        if (!frame) return;
        // Written through here, so that its first filler finds every page in place.
        frame->clear();
        std::lock_guard lock(shared->mutex);
        shared->idle.push_back(std::move(frame));
        ++shared->created;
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
