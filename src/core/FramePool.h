#pragma once

#include "core/Frame.h"

#include <memory>
#include <mutex>
#include <vector>

namespace kalmo {

// Recycles frames of one format and size. A frame handed out returns to the pool when
// its last holder lets it go (or is freed if the pool is gone). At most `keep` idle
// frames are kept; thread-safe.
class FramePool {
public:
    FramePool(PixelFormat format, int width, int height, std::size_t keep = 8);
    ~FramePool();

    // A frame of the pool's format and size; contents are left as they were. Null only
    // when the size is impossible or memory runs out.
    FramePtr acquire();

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
        std::size_t created = 0;
    };

    PixelFormat format_;
    int width_;
    int height_;
    std::shared_ptr<Shared> shared_;
};

} // namespace kalmo
