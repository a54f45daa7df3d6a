#pragma once

#include "core/RecentPeak.h"
#include "platform/LoopbackBytes.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace kalmo {

// Copies what a sender publishes into payloads that come back when the last receiver
// lets go of them, so a sender sending a picture a frame period neither asks the system
// for fresh memory nor clears it each time (at 1080p that was hundreds of thousands of
// page faults a second across the outputs). It keeps `keep` idle payloads, and as many
// as were lately out at once while receivers held on to more (a recording keeping every
// picture that arrives); a payload let go after the pool is gone is simply freed.
// Thread-safe.
class LoopbackPayloadPool {
public:
    explicit LoopbackPayloadPool(std::size_t keep = 4);
    ~LoopbackPayloadPool();
    LoopbackPayloadPool(const LoopbackPayloadPool&) = delete;
    LoopbackPayloadPool& operator=(const LoopbackPayloadPool&) = delete;

    // A payload holding a copy of `size` bytes at `data`.
    std::shared_ptr<const LoopbackBytes> copy(const void* data, std::size_t size);

    std::size_t idleCount() const;

private:
    struct Shared {
        std::mutex mutex;
        std::vector<std::unique_ptr<LoopbackBytes>> idle;
        std::size_t keep = 0;
        RecentPeak use;
    };
    std::shared_ptr<Shared> shared_;
};

} // namespace kalmo
