#include "sources/CaptureDeviceInput.h"

#include "core/Log.h"
#include "sources/CaptureFrameSink.h"
#include "sources/CaptureRegistry.h"
#include "sources/FrameImage.h"

#include <atomic>
#include <mutex>

namespace kalmo {

// What the session queue and the capture thread work on. It outlives the input until
// the queue has released its lease.
struct CaptureDeviceInput::Session final : CaptureFrameSink,
                                           std::enable_shared_from_this<Session> {
    explicit Session(CaptureDeviceInfo d) : device(std::move(d)) {}

    void deliverFrame(const FramePtr& frame) override {
        bool first = false;
        {
            std::lock_guard lock(mutex);
            if (frame && !loggedFirstFrame) loggedFirstFrame = first = true;
            latest = frame;
        }
        if (first) consoleLine("📷 '" + device.name + "': first frame arrived");
    }

    // Session queue only.
    void start(CaptureRegistry& registry) {
        if (inputGone) return;
        if (lease) {
            consoleLine("📷 startSession('" + device.name + "') skipped — already running");
            return;
        }
        if (!configured) {
            configured = true;
            consoleLine("📷 '" + device.name + "': added device input OK");
        }
        lease = registry.acquire(device, shared_from_this());
        const bool running = lease && lease->capture().isRunning();
        consoleLine("📷 '" + device.name + "': startRunning() called, isRunning=" +
                    (running ? "true" : "false"));
    }

    const CaptureDeviceInfo device;
    std::atomic<bool> inputGone{false};

    mutable std::mutex mutex;
    FramePtr latest;
    bool loggedFirstFrame = false;

    std::unique_ptr<CaptureLease> lease;  // session queue only
    bool configured = false;              // session queue only
};

CaptureDeviceInput::CaptureDeviceInput(CaptureDeviceInfo device, std::shared_ptr<CaptureRegistry> registry)
    : InputSource(QUuid::createUuid(), device.name, true), device_(std::move(device)),
      registry_(std::move(registry)), session_(std::make_shared<Session>(device_)) {}

CaptureDeviceInput::~CaptureDeviceInput() {
    session_->inputGone = true;
    // The lease is dropped on the session queue: closing the device may take a moment
    // and must not overlap another start or stop.
    registry_->sessionQueue().async([session = std::move(session_)] { session->lease.reset(); });
}

void CaptureDeviceInput::startSession() {
    registry_->sessionQueue().async(
        [weak = std::weak_ptr<Session>(session_), registry = registry_.get()] {
            if (auto session = weak.lock()) session->start(*registry);
        });
}

void CaptureDeviceInput::stopSession() {
    registry_->sessionQueue().async([weak = std::weak_ptr<Session>(session_)] {
        auto session = weak.lock();
        if (session && !session->inputGone) session->lease.reset();
    });
}

FramePtr CaptureDeviceInput::latestFrame() const {
    std::lock_guard lock(session_->mutex);
    return session_->latest;
}

QImage CaptureDeviceInput::snapshotImage() const {
    const FramePtr frame = latestFrame();  // the lock is held only to take the reference
    return frame ? bgraImageOf(*frame) : QImage();
}

} // namespace kalmo
