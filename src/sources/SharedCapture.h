#pragma once

#include "sources/CaptureDeviceInfo.h"
#include "sources/CaptureFrameSink.h"
#include "sources/CaptureFrameSource.h"
#include "sources/CaptureWaiter.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kalmo {

// How long a capture loop waits: between polls when no picture is ready, and after a
// failure (growing from the first to the longest back-off, so a device that fails at
// once is not retried in a tight loop).
struct CaptureTiming {
    double idleWait = 0.004;
    double firstBackoff = 0.010;
    double maxBackoff = 1.0;

    bool operator==(const CaptureTiming&) const = default;
};

// The one capture of a device, shared by every input that shows it. Its thread opens
// the device, reads pictures, keeps only the newest and hands it to every sink. When
// the device cannot be opened or stops delivering, the sinks are told to show nothing,
// one log line says why, and the thread retries with a growing back-off until the
// device is back or the capture is destroyed.
class SharedCapture {
public:
    SharedCapture(CaptureDeviceInfo device, std::unique_ptr<CaptureFrameSource> source,
                  std::unique_ptr<CaptureWaiter> waiter, CaptureTiming timing);
    // Stops the thread and closes the device; waits for the thread.
    ~SharedCapture();
    SharedCapture(const SharedCapture&) = delete;
    SharedCapture& operator=(const SharedCapture&) = delete;

    const CaptureDeviceInfo& device() const { return device_; }
    // A new sink gets the newest picture at once, if there is one.
    void addSink(const std::shared_ptr<CaptureFrameSink>& sink);
    void removeSink(const CaptureFrameSink* sink);
    std::size_t sinkCount() const;
    FramePtr latestFrame() const;
    bool isRunning() const { return running_.load(); }

private:
    void run();
    void deliver(const FramePtr& frame);
    void backOff(double& backoff);

    const CaptureDeviceInfo device_;
    const std::unique_ptr<CaptureFrameSource> source_;
    const std::unique_ptr<CaptureWaiter> waiter_;
    const CaptureTiming timing_;

    mutable std::mutex mutex_;
    FramePtr latest_;
    std::vector<std::weak_ptr<CaptureFrameSink>> sinks_;

    std::atomic<bool> stopping_{false};
    std::atomic<bool> running_{false};
    std::thread thread_;
};

} // namespace kalmo
