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
// Each device keeps its own axes, and each device's stick and each of its zoom axes
// decides on its own. The camera follows the decision that changed last among those
// that move; one that comes to rest sends a stop only when it was the one being
// followed, and then hands the camera back to another that still moves, if any. So an
// idle pad's noise, or a twist resting while the throttle zooms, changes nothing.
//
// A held stick is not exactly still: it sends a new command only when it really moves.
// It starts moving at the dead zone's edge and steps up a speed where the speed's step
// begins, as a clean stick always has, but it leaves the dead zone, or steps down a
// speed, only once it is back past that edge by more than `hysteresis`.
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
    // Wider than a resting stick's noise (about one step of an 8-bit axis either way),
    // narrower than half a pan speed step at 24 steps (1/48).
    static constexpr double hysteresis = 0.02;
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
    void inputValue(int device, const JoystickAxisValue& value);
    void handleAxis(int device, std::uint32_t usage, double value);
    // The device's stick, or one of its zoom axes, decides again; the camera follows.
    void updatePanTilt(int device);
    void updateZoom(int device, std::uint32_t usage, double value);

    // The commands the camera was last given (remembered also when no camera is active).
    VISCAIPClient::PanDirection lastPan() const { return lastPan_; }
    VISCAIPClient::TiltDirection lastTilt() const { return lastTilt_; }
    VISCAIPClient::ZoomDirection lastZoom() const { return lastZoom_; }
    std::uint8_t lastPanTiltSpeed() const { return lastPanTiltSpeed_; }
    std::uint8_t lastZoomSpeed() const { return lastZoomSpeed_; }
    // The latest reading of a usage, from whichever device sent it last.
    std::optional<double> axisValue(std::uint32_t usage) const;

    static double normalised(const JoystickAxisValue& value);

private:
    // What a device's stick, or one zoom axis, asks for. `order` tells which moving one
    // changed last: the camera follows that one.
    struct PanTiltDecision {
        VISCAIPClient::PanDirection pan = VISCAIPClient::PanDirection::stop;
        VISCAIPClient::TiltDirection tilt = VISCAIPClient::TiltDirection::stop;
        std::uint8_t speed = 0;
        std::uint64_t order = 0;
        bool moving() const;
    };
    struct ZoomDecision {
        VISCAIPClient::ZoomDirection zoom = VISCAIPClient::ZoomDirection::stop;
        std::uint8_t speed = 0;
        std::uint64_t order = 0;
    };
    struct Device {
        std::map<std::uint32_t, double> values;
        std::map<std::uint32_t, double> resting;
        PanTiltDecision panTilt;
        std::map<std::uint32_t, ZoomDecision> zoom;
    };

    void deviceAdded(int device, const std::vector<JoystickAxisValue>& resting);
    void deviceRemoved(int device);
    // The zoom deflection of an axis: its value, or for an axis resting off-centre its
    // travel away from rest, as a fraction of the travel it has.
    static double zoomDeflection(const Device& device, std::uint32_t usage, double value);
    // Sends what the newest moving decision asks for, or a stop when none moves, unless
    // the camera was told that last. A stop carries `stopSpeed`.
    void followPanTilt();
    void followZoom(std::uint8_t stopSpeed);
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
    std::map<int, Device> devices_;
    std::uint64_t decisions_ = 0;
    std::optional<double> lastAxisDiagnosticLog_;
};

} // namespace kalmo
