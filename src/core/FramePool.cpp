#include "core/FramePool.h"

#include "core/LiveThreadPriority.h"
#include "core/SerialQueue.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace kalmo {

namespace {
// One thread grows every pool's reserve, behind the live work: writing fresh memory the
// first time is the kernel clearing it, slow on some machines (seconds a gigabyte), and
// nothing waits for it. A low share of the fair scheduler, not the idle policy: beside
// programs that keep every processor busy an idle thread never runs, and the first
// renders of a recording would then clear their fresh frames themselves.
constexpr int reserveNice = 10;

SerialQueue& reserveQueue() {
    // Never put away: a picture rendered through the exit (by the views' workers) can
    // still grow a pool.
    static SerialQueue& queue = *new SerialQueue("com.mervaloft.kalmo.frame-pool.reserve");
    static const bool inBackground = [] {
        queue.async([] {
            LiveThreadPriority::setBackgroundPolicy(0, SCHED_BATCH);
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), reserveNice);
        });
        return true;
    }();
    (void)inBackground;
    return queue;
}
} // namespace

FramePool::Shared::~Shared() {
    Returned* node = returned.exchange(nullptr);
    while (node) delete std::exchange(node, node->next);
}

void FramePool::Shared::handBack(std::unique_ptr<Frame> frame, double at, bool fresh) {
    auto* node = new Returned{std::move(frame), at, fresh, returned.load(std::memory_order_relaxed)};
    while (!returned.compare_exchange_weak(node->next, node, std::memory_order_release, std::memory_order_relaxed)) {
    }
}

std::vector<std::unique_ptr<Frame>> FramePool::Shared::takeInReturned() {
    std::vector<std::unique_ptr<Frame>> surplus;
    Returned* node = returned.exchange(nullptr, std::memory_order_acquire);
    // Oldest first, as they came back.
    Returned* ordered = nullptr;
    while (node) {
        Returned* next = node->next;
        node->next = ordered;
        ordered = node;
        node = next;
    }
    while (ordered) {
        std::unique_ptr<Returned> taken(std::exchange(ordered, ordered->next));
        if (!taken->fresh) use.bringBack(taken->at);
        if (idle.size() < idleRoom(taken->at)) {
            idle.push_back(std::move(taken->frame));
        } else {
            surplus.push_back(std::move(taken->frame));
            --held;
        }
    }
    return surplus;
}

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
    std::vector<std::unique_ptr<Frame>> surplus;
    {
        std::lock_guard lock(shared_->mutex);
        surplus = shared_->takeInReturned();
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
        ++shared_->held;
    }
    frame->timestamp = 0.0;
    std::weak_ptr<Shared> home = shared_;
    return FramePtr(frame.release(), [home](Frame* f) {
        std::unique_ptr<Frame> owned(f);
        if (auto shared = home.lock()) shared->handBack(std::move(owned), RecentPeak::steadyNow(), false);
    });
}

void FramePool::trimIdle() {
    std::vector<std::unique_ptr<Frame>> surplus;
    std::lock_guard lock(shared_->mutex);
    surplus = shared_->takeInReturned();
    const std::size_t room = shared_->idleRoom(RecentPeak::steadyNow());
    while (shared_->idle.size() > room) {
        surplus.push_back(std::move(shared_->idle.back()));
        shared_->idle.pop_back();
        --shared_->held;
    }
}

void FramePool::reserve(std::size_t count) {
    const std::size_t before = shared_->reserved.exchange(count);
    // What was kept for a larger reserve goes now, not only as frames come back (a
    // source that stopped sending brings none back).
    if (count < before) trimIdle();
    if (count == 0) return;
    reserveQueue().async([home = std::weak_ptr<Shared>(shared_), format = format_, width = width_, height = height_] {
        grow(home, format, width, height);
    });
}

std::size_t FramePool::reserved() const { return shared_->reserved.load(); }

void FramePool::grow(const std::weak_ptr<Shared>& home, PixelFormat format, int width, int height) {
    // Without the pool's lock: this thread runs in the background, and a render must
    // never wait for it.
    for (;;) {
        const auto shared = home.lock();
        if (!shared) return;
        if (shared->held.load() >= shared->reserved.load()) return;
        std::unique_ptr<Frame> frame = Frame::make(format, width, height);
        if (!frame) return;
        // Written through here, so that its first filler finds every page in place.
        frame->clear();
        ++shared->created;
        ++shared->held;
        shared->handBack(std::move(frame), RecentPeak::steadyNow(), true);
    }
}

std::size_t FramePool::idleCount() const {
    std::vector<std::unique_ptr<Frame>> surplus;
    std::lock_guard lock(shared_->mutex);
    surplus = shared_->takeInReturned();
    return shared_->idle.size();
}

std::size_t FramePool::createdCount() const { return shared_->created.load(); }

} // namespace kalmo
