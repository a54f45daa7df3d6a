#pragma once

#include "core/Scheduler.h"
#include "sources/CaptureDeviceInput.h"
#include "sources/CaptureHotplugMonitor.h"
#include "sources/CaptureRegistry.h"
#include "sources/V4L2DeviceProbe.h"

#include <QObject>
#include <memory>
#include <vector>

namespace kalmo {

using CaptureDeviceList = std::vector<std::shared_ptr<CaptureDeviceInput>>;

// Finds the cameras and capture cards and offers one input per device. Every refresh
// makes new inputs (an input already in the show keeps its own object). After the
// first refresh it follows devices plugged in and out. Main thread.
class CaptureInputManager : public QObject {
    Q_OBJECT
public:
    CaptureInputManager(Scheduler& scheduler, std::unique_ptr<V4L2DeviceProbe> probe,
                        std::unique_ptr<CaptureHotplugMonitor> monitor,
                        std::shared_ptr<CaptureRegistry> registry, QObject* parent = nullptr);
    ~CaptureInputManager() override;

    // The manager on this system: V4L2 nodes under /dev, udev hot-plug, libavdevice
    // capture.
    static std::unique_ptr<CaptureInputManager> createForSystem(Scheduler& scheduler,
                                                                QObject* parent = nullptr);

    // Empty until the first refresh.
    const CaptureDeviceList& devices() const { return devices_; }
    void refreshDevices();
    // Stops the capture of every input this manager ever made that still exists,
    // including inputs that have since joined the show. Returns at once.
    void stopAll();

    const std::shared_ptr<CaptureRegistry>& registry() const { return registry_; }
    bool isFollowingHotplug() const { return following_; }

signals:
    void devicesChanged(const kalmo::CaptureDeviceList& devices);

private:
    void onHotplug(const CaptureHotplugEvent& event);

    Scheduler& scheduler_;
    std::unique_ptr<V4L2DeviceProbe> probe_;
    std::unique_ptr<CaptureHotplugMonitor> monitor_;
    std::shared_ptr<CaptureRegistry> registry_;
    CaptureDeviceList devices_;
    std::vector<std::weak_ptr<CaptureDeviceInput>> made_;
    bool monitorStarted_ = false;
    bool following_ = false;
    bool refreshPending_ = false;
};

} // namespace kalmo
