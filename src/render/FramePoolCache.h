#pragma once

#include "core/FramePool.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kalmo {

// One pool of BGRA frames per size, made on first use and kept for the life of the
// cache; frames go back to their pool when their last holder lets them go.
class FramePoolCache {
public:
    // The process-wide cache.
    static FramePoolCache& shared();

    // The pool for width x height; null for an impossible size.
    std::shared_ptr<FramePool> pool(int width, int height);
    // A frame from that pool (contents as the previous holder left them), or null.
    FramePtr acquire(int width, int height);
    std::size_t poolCount() const;

    // How many frames a pool keeps idle.
    static constexpr std::size_t idleFramesKept = 8;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<FramePool>> pools_;
};

} // namespace kalmo
