#pragma once

#include "cameras/JoystickInput.h"
#include "cameras/VISCAIPClient.h"
#include "core/Scheduler.h"

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kalmo {

class DrovikPTZClient;
class PTZCameraManager;

// Turns a joystick into pan, tilt and zoom commands for the active PTZ camera: X and Y
// pan and tilt, any of Z, Rz, slider and dial zooms. An axis below the dead zone counts
// as centred; the deflection scales to a speed bounded by the companion's maxima (24,
// 23 and 7 without it), and a command goes out only when a direction or a speed changes.
//
// An axis that rests away from its centre when its device opens (a throttle lever, a
// trigger) is measured from where it rests, so it zooms only while it is moved away
// from rest. A device that goes away stops whatever it was moving. Main thread.
class PTZJoystickReader : public QObject {
    Q_OBJECT
public:
    static constexpr std::uint32_t genericDesktopPage = 1;
    static constexpr std::uint32_t panUsage = 0x30;
    static constexpr std::uint32_t tiltUsage = 0x31;
    static constexpr double deadZone = 0.12;
    static constexpr int defaultPanSpeedMax = 24;
    static constexpr int defaultTiltSpeedMax = 23;
    static constexpr int defaultZoomSpeedMax = 7;
    static constexpr double axisLogInterval = 0.125;
    static bool isZoomUsage(std::uint32_t usage);

    PTZJoystickReader(Scheduler& scheduler, std::unique_ptr<JoystickInput> input, QObject* parent = nullptr);
    ~PTZJoystickReader() override;

    // Set during start-up, before start(); held weakly.
    void setCameraManager(PTZCameraManager* manager) { cameraManager_ = manager; }
    void setSpeedSync(DrovikPTZClient* client) { speedSync_ = client; }

    // Opens the joystick input, once; after a failure (one log line) a later call tries
    // again.
    void start();
    bool isOpen() const { return isOpen_; }

    // One reading from a device: normalised to -1...1 over its logical range and handed
    // to handleAxis() in a later main-thread turn. Other pages and empty ranges are ignored.
    void inputValue(const JoystickAxisValue& value);
    void handleAxis(std::uint32_t usage, double value);
    void updatePanTilt();
    void updateZoom(std::uint32_t usage, double value);

    VISCAIPClient::PanDirection lastPan() const { return lastPan_; }
    VISCAIPClient::TiltDirection lastTilt() const { return lastTilt_; }
    VISCAIPClient::ZoomDirection lastZoom() const { return lastZoom_; }
    std::uint8_t lastPanTiltSpeed() const { return lastPanTiltSpeed_; }
    std::uint8_t lastZoomSpeed() const { return lastZoomSpeed_; }
    std::optional<double> axisValue(std::uint32_t usage) const;

    static double normalised(const JoystickAxisValue& value);

private:
    void deviceAdded(int device, const std::vector<JoystickAxisValue>& resting);
    void deviceRemoved(int device);
    // The zoom deflection of an axis: its value, or for an axis resting off-centre its
    // travel away from rest, as a fraction of the travel it has.
    double zoomDeflection(std::uint32_t usage, double value) const;
    VISCAIPClient* activeClient() const;

    Scheduler& scheduler_;
    std::unique_ptr<JoystickInput> input_;
    QPointer<PTZCameraManager> cameraManager_;
    QPointer<DrovikPTZClient> speedSync_;
    bool isOpen_ = false;
    VISCAIPClient::PanDirection lastPan_ = VISCAIPClient::PanDirection::stop;
    VISCAIPClient::TiltDirection lastTilt_ = VISCAIPClient::TiltDirection::stop;
    VISCAIPClient::ZoomDirection lastZoom_ = VISCAIPClient::ZoomDirection::stop;
    std::uint8_t lastPanTiltSpeed_ = 0;
    std::uint8_t lastZoomSpeed_ = 0;
    std::map<std::uint32_t, double> axisValues_;
    std::map<std::uint32_t, double> restingValues_;
    std::map<int, std::vector<std::uint32_t>> deviceUsages_;
    std::optional<double> lastAxisDiagnosticLog_;
};

} // namespace kalmo
