#pragma once

#include "core/SerialQueue.h"
#include "sources/CaptureDeviceInfo.h"
#include "sources/CaptureFrameSink.h"
#include "sources/CaptureFrameSource.h"
#include "sources/CaptureLease.h"
#include "sources/CaptureWaiter.h"
#include "sources/SharedCapture.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace kalmo {

// Opens each capture device once: the inputs that show the same device (by unique id)
// share one capture, which runs while any of them holds a lease. Starting and stopping
// run on one session queue ("kalmo.captureSession"), so opening and closing a device
// never block the main thread and never overlap.
class CaptureRegistry {
public:
    using SourceFactory = std::function<std::unique_ptr<CaptureFrameSource>()>;
    using WaiterFactory = std::function<std::unique_ptr<CaptureWaiter>()>;

    // Without a waiter factory the captures wait on the monotonic clock.
    explicit CaptureRegistry(SourceFactory sources, WaiterFactory waiters = {},
                             CaptureTiming timing = {});
    ~CaptureRegistry();
    CaptureRegistry(const CaptureRegistry&) = delete;
    CaptureRegistry& operator=(const CaptureRegistry&) = delete;

    // Joins the running capture of the device or starts a new one. Call on the session
    // queue, and drop the lease there too.
    std::unique_ptr<CaptureLease> acquire(const CaptureDeviceInfo& device,
                                          const std::shared_ptr<CaptureFrameSink>& sink);
    // Captures running now.
    std::size_t captureCount() const;
    // The running capture of a device, if any.
    std::shared_ptr<SharedCapture> captureFor(const QString& uniqueID) const;

    SerialQueue& sessionQueue() { return queue_; }
    // Waits until every start and stop queued so far has run.
    void drain() { queue_.drain(); }

private:
    SourceFactory sources_;
    WaiterFactory waiters_;
    CaptureTiming timing_;
    mutable std::mutex mutex_;
    std::map<QString, std::weak_ptr<SharedCapture>> captures_;
    // Last member: destroyed first, so work still queued finds the registry whole.
    SerialQueue queue_{"kalmo.captureSession"};
};

} // namespace kalmo
