/*
 * Hands out leases on captures keyed by device id, making a capture when none of that id is alive.
 * The map holds weak pointers, so it does not itself keep a capture running.
 */
#include "sources/CaptureRegistry.h"

#include "sources/SteadyCaptureWaiter.h"

namespace kalmo {

CaptureRegistry::CaptureRegistry(SourceFactory sources, WaiterFactory waiters, CaptureTiming timing)
    : sources_(std::move(sources)), waiters_(std::move(waiters)), timing_(timing) {
    if (!waiters_) waiters_ = [] { return std::make_unique<SteadyCaptureWaiter>(); };
}

CaptureRegistry::~CaptureRegistry() = default;

std::unique_ptr<CaptureLease> CaptureRegistry::acquire(const CaptureDeviceInfo& device,
                                                       const std::shared_ptr<CaptureFrameSink>& sink) {
    std::shared_ptr<SharedCapture> capture;
    {
        std::lock_guard lock(mutex_);
        // Clears dead entries, so ids of devices long gone do not pile up.
        std::erase_if(captures_, [](const auto& entry) { return entry.second.expired(); });
        // A new id gets an empty entry here; lock() on it gives null, which leads to the branch
        // that makes a capture.
        auto& slot = captures_[device.uniqueID];
        capture = slot.lock();
        if (!capture) {
            capture = std::make_shared<SharedCapture>(device, sources_(), waiters_(), timing_);
            slot = capture;
        }
    }
    // Made outside the lock, since the lease's constructor calls into the capture.
    return std::make_unique<CaptureLease>(std::move(capture), sink);
}

std::size_t CaptureRegistry::captureCount() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [id, capture] : captures_)
        if (!capture.expired()) ++n;
    return n;
}

std::shared_ptr<SharedCapture> CaptureRegistry::captureFor(const QString& uniqueID) const {
    std::lock_guard lock(mutex_);
    auto it = captures_.find(uniqueID);
    return it == captures_.end() ? nullptr : it->second.lock();
}

} // namespace kalmo
