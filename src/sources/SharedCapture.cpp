/*
 * Runs a device's capture on one thread and fans its pictures out to the sinks. The thread opens
 * the source, reads until it fails, then closes it, delivers null and backs off before opening
 * again. The mutex guards the newest picture and the sink list, which callers' threads also use;
 * the source is used by the capture thread alone once that has started.
 */
#include "sources/SharedCapture.h"

#include "core/LiveThreadPriority.h"
#include "core/Log.h"
#include "core/SerialQueue.h"

#include <algorithm>

namespace kalmo {

SharedCapture::SharedCapture(CaptureDeviceInfo device, std::unique_ptr<CaptureFrameSource> source,
                             std::unique_ptr<CaptureWaiter> waiter, CaptureTiming timing)
    : device_(std::move(device)), source_(std::move(source)), waiter_(std::move(waiter)),
      timing_(timing) {
    // Set before the thread starts, so it cannot overwrite the false that run() stores at its end.
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

SharedCapture::~SharedCapture() {
    // Set before the interrupt, so a loop woken from its wait sees it and ends.
    stopping_ = true;
    waiter_->interrupt();
    if (thread_.joinable()) thread_.join();
}

void SharedCapture::addSink(const std::shared_ptr<CaptureFrameSink>& sink) {
    FramePtr current;
    {
        std::lock_guard lock(mutex_);
        sinks_.push_back(sink);
        current = latest_;
    }
    // Delivered after the lock is released, so a sink may call back into this object without
    // deadlock.
    if (current) sink->deliverFrame(current);
}

void SharedCapture::removeSink(const CaptureFrameSink* sink) {
    std::lock_guard lock(mutex_);
    std::erase_if(sinks_, [sink](const std::weak_ptr<CaptureFrameSink>& s) {
        auto locked = s.lock();
        // Sinks that have already been destroyed are dropped along the way.
        return !locked || locked.get() == sink;
    });
}

std::size_t SharedCapture::sinkCount() const {
    std::lock_guard lock(mutex_);
    return sinks_.size();
}

FramePtr SharedCapture::latestFrame() const {
    std::lock_guard lock(mutex_);
    return latest_;
}

void SharedCapture::deliver(const FramePtr& frame) {
    std::vector<std::shared_ptr<CaptureFrameSink>> receivers;
    {
        std::lock_guard lock(mutex_);
        if (!frame && !latest_) return;  // already showing nothing
        latest_ = frame;                 // only the newest picture is kept
        // Strong references keep each sink alive through its delivery outside the lock, even if it
        // is removed meanwhile.
        for (const auto& s : sinks_)
            if (auto locked = s.lock()) receivers.push_back(std::move(locked));
    }
    for (const auto& r : receivers) r->deliverFrame(frame);
}

void SharedCapture::backOff(double& backoff) {
    waiter_->wait(backoff);
    // With the default timing the waits run 0.01, 0.02, 0.04 and so on to 0.64, then stay at 1.0
    // seconds.
    backoff = std::min(backoff * 2, timing_.maxBackoff);
}

void SharedCapture::run() {
    setCurrentThreadName("kalmo.captureSample");
    LiveThreadPriority::raise();
    const auto& log = logCategory("CaptureDeviceInput");
    double backoff = timing_.firstBackoff;
    bool complained = false;  // one log line per spell of failure
    while (!stopping_) {
        QString error;
        if (!source_->open(device_, error)) {
            if (!complained) {
                qCWarning(log).noquote() << "'" + device_.name + "' (" + device_.uniqueID +
                                                ") cannot be opened: " + error +
                                                "; the input shows nothing";
                complained = true;
            }
            deliver(nullptr);
            backOff(backoff);
            continue;
        }
        while (!stopping_) {
            FramePtr frame;
            const auto status = source_->read(frame, error);
            if (status == CaptureFrameSource::ReadStatus::frame) {
                if (!frame) continue;
                complained = false;
                // Only a real picture ends a spell of failure; a device that opens but fails
                // before its first picture keeps backing off further.
                backoff = timing_.firstBackoff;
                deliver(frame);
            } else if (status == CaptureFrameSource::ReadStatus::again) {
                waiter_->wait(timing_.idleWait);
            } else {
                if (!complained) {
                    qCWarning(log).noquote() << "'" + device_.name + "' (" + device_.uniqueID +
                                                    ") stopped delivering: " + error +
                                                    "; the input shows nothing";
                    complained = true;
                }
                // Closed before the wait, so the next pass of the outer loop opens it afresh.
                source_->close();
                deliver(nullptr);
                backOff(backoff);
                break;
            }
        }
    }
    source_->close();
    running_ = false;
}

} // namespace kalmo
