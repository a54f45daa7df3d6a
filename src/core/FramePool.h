#pragma once

#include "core/Frame.h"
#include "core/RecentPeak.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace kalmo {

// Recycles frames of one format and size. A frame handed out returns to the pool when
// its last holder lets it go (or is freed if the pool is gone). The pool keeps `keep`
// idle frames, and more while its frames were lately out in greater numbers (a
// recording's queues holding pictures): as many as were out at once, so that a queue
// filling again takes no fresh memory. Thread-safe.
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
        std::mutex mutex;
        std::vector<std::unique_ptr<Frame>> idle;
        std::size_t keep = 0;
        std::size_t reserved = 0;
        std::size_t created = 0;
        RecentPeak use;
        // Idle frames kept now; under the lock.
        std::size_t idleRoom(double now);
    };

    // Makes frames until the pool holds what it reserves (or is gone).
    static void grow(const std::weak_ptr<Shared>& home, PixelFormat format, int width, int height);

    PixelFormat format_;
    int width_;
    int height_;
    std::shared_ptr<Shared> shared_;
};

} // namespace kalmo
