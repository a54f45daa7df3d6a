/*
 * Turns each listing of the capture devices into a fresh set of inputs that share one registry,
 * and announces the set with devicesChanged. The first refresh also starts the hot-plug monitor,
 * whose events lead back to refreshDevices() through one posted task per burst. Inputs of earlier
 * refreshes are tracked weakly, so stopAll() can still reach them.
 */
#include "sources/CaptureInputManager.h"

#include "sources/CaptureDeviceLister.h"
#include "sources/SystemV4L2Probe.h"
#include "sources/UdevHotplugMonitor.h"
#include "sources/V4L2FrameSource.h"

#include <QPointer>

namespace kalmo {

CaptureInputManager::CaptureInputManager(Scheduler& scheduler, std::unique_ptr<V4L2DeviceProbe> probe,
                                         std::unique_ptr<CaptureHotplugMonitor> monitor,
                                         std::shared_ptr<CaptureRegistry> registry, QObject* parent)
    : QObject(parent), scheduler_(scheduler), probe_(std::move(probe)), monitor_(std::move(monitor)),
      registry_(std::move(registry)) {}

CaptureInputManager::~CaptureInputManager() {
    // The monitor's callback holds a bare this, so reporting ends before the members go.
    if (monitor_) monitor_->stop();
}

std::unique_ptr<CaptureInputManager> CaptureInputManager::createForSystem(Scheduler& scheduler,
                                                                          QObject* parent) {
    auto registry = std::make_shared<CaptureRegistry>([] { return std::make_unique<V4L2FrameSource>(); });
    return std::make_unique<CaptureInputManager>(scheduler, std::make_unique<SystemV4L2Probe>(),
                                                 std::make_unique<UdevHotplugMonitor>(),
                                                 std::move(registry), parent);
}

void CaptureInputManager::refreshDevices() {
    CaptureDeviceList fresh;
    for (auto& info : CaptureDeviceLister(*probe_).list())
        fresh.push_back(std::make_shared<CaptureDeviceInput>(std::move(info), registry_));

    // Inputs nobody holds any more are dropped, or made_ would grow with each refresh. The set
    // about to be replaced is still held by devices_ here.
    std::erase_if(made_, [](const auto& w) { return w.expired(); });
    for (const auto& input : fresh) made_.push_back(input);
    devices_ = std::move(fresh);

    if (!monitorStarted_ && monitor_) {
        // Set before start(), so a monitor that refuses is not asked again on later refreshes.
        monitorStarted_ = true;
        following_ = monitor_->start([this](const CaptureHotplugEvent& e) { onHotplug(e); });
    }
    emit devicesChanged(devices_);
}

void CaptureInputManager::onHotplug(const CaptureHotplugEvent&) {
    // A device brings several nodes at once: one refresh for the whole burst.
    if (refreshPending_) return;
    refreshPending_ = true;
    scheduler_.post([self = QPointer<CaptureInputManager>(this)] {
        if (!self) return;
        // Cleared before the refresh, so an event that arrives during it queues another.
        self->refreshPending_ = false;
        self->refreshDevices();
    });
}

void CaptureInputManager::stopAll() {
    for (const auto& weak : made_)
        if (auto input = weak.lock()) input->stopSession();
}

} // namespace kalmo
