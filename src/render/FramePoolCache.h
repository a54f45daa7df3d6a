#pragma once

#include "core/FramePool.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kalmo {

// One pool of BGRA frames per size, made on first use and kept for the life of the
// cache; frames go back to their pool when their last holder lets them go. Now and then
// every pool lets go of the idle frames its recent use no longer needs, also a pool of
// a size no longer drawn (the files of a recording that has ended).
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
    void trimNowAndThen();

    mutable std::mutex mutex_;
    double lastTrim_ = 0.0;
    std::map<std::string, std::shared_ptr<FramePool>> pools_;
};

} // namespace kalmo
