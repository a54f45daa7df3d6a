#pragma once

#include "core/Frame.h"
#include "core/RecentPeak.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace kalmo {

// Recycles frames of one format and size. A frame handed out returns to the pool when
// its last holder lets it go (or is freed if the pool is gone). The pool keeps `keep`
// idle frames, and more while its frames were lately out in greater numbers (a
// recording's queues holding pictures): as many as were out at once, so that a queue
// filling again takes no fresh memory. Thread-safe. A frame comes back without taking
// the pool's lock, so that a thread of low priority (a file's writer in the background)
// never holds it while a render waits to take a frame.
class FramePool {
public:
    FramePool(PixelFormat format, int width, int height, std::size_t keep = 8);
    ~FramePool();

    // A frame of the pool's format and size; contents are left as they were. Null only
    // when the size is impossible or memory runs out.
    FramePtr acquire();

    // Lets go of the idle frames beyond what the pool keeps now: for a pool whose frames
    // are no longer asked for, which otherwise never learns that its peak has passed.
    void trimIdle();

    // Keeps at least `count` frames, out and idle together, until asked for fewer; the
    // missing ones are made at once on a thread of lower priority that writes each of
    // them through, so that a burst the holder sees coming (a recording about to keep
    // a second of pictures) finds them ready instead of faulting in fresh memory on the
    // thread that fills them. Asked for fewer, the idle frames beyond what the pool then
    // keeps go at once; 0 leaves the pool to its recent peak again.
    void reserve(std::size_t count);
    std::size_t reserved() const;

    PixelFormat format() const { return format_; }
    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t idleCount() const;
    std::size_t createdCount() const;

private:
    struct Shared {
        // A frame on its way back (or, `fresh`, made for the reserve).
        struct Returned {
            std::unique_ptr<Frame> frame;
            double at = 0;
            bool fresh = false;
            Returned* next = nullptr;
        };
        std::mutex mutex;
        std::vector<std::unique_ptr<Frame>> idle;
        std::size_t keep = 0;
        std::atomic<std::size_t> reserved{0};
        std::atomic<std::size_t> created{0};
        // Frames of the pool that exist: out, idle or on their way back.
        std::atomic<std::size_t> held{0};
        RecentPeak use;
        // Frames handed back, newest first, taken in under the lock by the next thread
        // that takes it.
        std::atomic<Returned*> returned{nullptr};

        ~Shared();
        // Idle frames kept now; under the lock.
        std::size_t idleRoom(double now);
        // From any thread, without the lock.
        void handBack(std::unique_ptr<Frame> frame, double at, bool fresh);
        // Under the lock: takes in what came back; what the pool does not keep is
        // returned, to be freed after the lock is let go.
        std::vector<std::unique_ptr<Frame>> takeInReturned();
    };

    // Makes frames until the pool holds what it reserves (or is gone).
    static void grow(const std::weak_ptr<Shared>& home, PixelFormat format, int width, int height);

    PixelFormat format_;
    int width_;
    int height_;
    std::shared_ptr<Shared> shared_;
};

} // namespace kalmo
