/*
 * Turns joystick readings into pan, tilt and zoom commands for the active camera. A reading is
 * checked and normalised in inputValue(), posted through the scheduler, and stored by handleAxis()
 * under its device. updatePanTilt() or updateZoom() then compares it with what that device's stick
 * or axis already holds and, if direction or speed differs, records a new decision. The follow
 * methods pick the moving decision with the highest order number from all devices and send it
 * unless it matches the last command. Both kinds of decision draw their numbers from one shared
 * counter, so a higher number means a later change.
 */
#include "cameras/PTZJoystickReader.h"

#include "cameras/DrovikPTZClient.h"
#include "cameras/PTZCameraManager.h"
#include "core/Log.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace kalmo {

namespace {
const QLoggingCategory& log() { return logCategory("PTZJoystickReader"); }

// The usages that have logged their first movement, for the whole run.
std::set<std::uint32_t>& loggedUsages() {
    static std::set<std::uint32_t> usages;
    return usages;
}

QString hex(std::uint32_t usage) { return QString::number(usage, 16); }

// magnitude × maximum, truncated, then kept within [low, maximum] and a byte.
std::uint8_t scaledSpeed(double magnitude, int maximum, int low) {
    // Capping at 255 before the cast keeps a huge product from overflowing the int. The maximum is
    // applied after the low bound, so it wins when they conflict: a maximum of 0 gives 0 even with
    // a low of 1. Half deflection with a maximum of 24 gives 12.
    const double scaled = std::trunc(magnitude * double(maximum));
    int speed = scaled > 255.0 ? 255 : int(std::max(scaled, -1.0));
    speed = std::max(speed, low);
    speed = std::min(speed, maximum);
    return std::uint8_t(std::clamp(speed, 0, 255));
}

// -1, 0 or +1: the side of centre an axis counts on, given the side it counted on
// before. It leaves the centre at the dead zone's edge, but comes back to it only once
// it is past that edge by more than the hysteresis.
int side(double value, int held) {
    // A reading of 0.11 stays on the positive side if that side was held, but counts as centred if
    // the axis was centred or held on the negative side. Crossing straight over therefore gets no
    // hysteresis from the old side.
    const int s = value < 0 ? -1 : 1;
    if (std::abs(value) >= PTZJoystickReader::deadZone) return s;
    if (held == s && std::abs(value) >= PTZJoystickReader::deadZone - PTZJoystickReader::hysteresis) return held;
    return 0;
}

// The speed for a deflection, given the speed held so far in the same direction: a
// higher step is taken where it begins, a lower one only once the deflection is below
// the held step's beginning by more than the hysteresis.
std::uint8_t heldSpeed(double magnitude, int maximum, int low, std::optional<std::uint8_t> held) {
    const std::uint8_t speed = scaledSpeed(magnitude, maximum, low);
    if (!held || speed >= *held) return speed;
    // With a maximum of 24, speed 12 begins at 0.5. At 0.49 the plain result is 11, but 0.51 still
    // scales to 12, so 12 is kept; at 0.47 both give 11 and the speed drops. The min stops the
    // added hysteresis from lifting the speed above the held one.
    return std::min(*held, scaledSpeed(magnitude + PTZJoystickReader::hysteresis, maximum, low));
}

using Pan = VISCAIPClient::PanDirection;
using Tilt = VISCAIPClient::TiltDirection;
using Zoom = VISCAIPClient::ZoomDirection;

// These turn a held direction back into the sign side() compares with, and the three below turn
// its result into a direction. Each pair must stay inverse, or a held axis would lose its
// hysteresis.
int panSide(Pan pan) { return pan == Pan::left ? -1 : pan == Pan::right ? 1 : 0; }
int tiltSide(Tilt tilt) { return tilt == Tilt::up ? -1 : tilt == Tilt::down ? 1 : 0; }
int zoomSide(Zoom zoom) { return zoom == Zoom::wide ? -1 : zoom == Zoom::tele ? 1 : 0; }
Pan panOf(int side) { return side < 0 ? Pan::left : side > 0 ? Pan::right : Pan::stop; }
Tilt tiltOf(int side) { return side < 0 ? Tilt::up : side > 0 ? Tilt::down : Tilt::stop; }
Zoom zoomOf(int side) { return side < 0 ? Zoom::wide : side > 0 ? Zoom::tele : Zoom::stop; }

// The range check has to pass before normalised() is called, since that divides by the range.
// Subtracting as doubles avoids integer overflow with extreme logical limits.
bool isUsable(const JoystickAxisValue& value) {
    return value.usagePage == PTZJoystickReader::genericDesktopPage &&
           double(value.logicalMaximum) - double(value.logicalMinimum) >= 1.0;
}
} // namespace

bool PTZJoystickReader::PanTiltDecision::moving() const { return pan != Pan::stop || tilt != Tilt::stop; }

bool PTZJoystickReader::isZoomUsage(std::uint32_t usage) {
    return usage == 0x32 || usage == 0x35 || usage == 0x36 || usage == 0x37;
}

PTZJoystickReader::PTZJoystickReader(Scheduler& scheduler, std::unique_ptr<JoystickInput> input, QObject* parent)
    : QObject(parent), scheduler_(scheduler), input_(std::move(input)) {}

PTZJoystickReader::~PTZJoystickReader() = default;

void PTZJoystickReader::start() {
    if (isOpen_ || !input_) return;
    // The handlers hold the reader weakly, so a call that arrives after its destruction does
    // nothing.
    QPointer<PTZJoystickReader> self(this);
    JoystickInput::Handlers handlers;
    handlers.deviceAdded = [self](int device, const std::vector<JoystickAxisValue>& resting) {
        if (self) self->deviceAdded(device, resting);
    };
    handlers.axisMoved = [self](int device, const JoystickAxisValue& value) {
        if (self) self->inputValue(device, value);
    };
    handlers.deviceRemoved = [self](int device) {
        if (self) self->deviceRemoved(device);
    };
    const int code = input_->open(std::move(handlers));
    if (code != 0) {
        qCWarning(log()).noquote() << QString::asprintf("Joystick input open failed: %d", code);
        return;
    }
    isOpen_ = true;
}

// For a range of 0 to 255, 0 becomes -1, 255 becomes 1 and 128 about 0.004. The result is not
// clamped, so a value outside its logical range lands outside -1 to 1.
double PTZJoystickReader::normalised(const JoystickAxisValue& value) {
    const double range = double(value.logicalMaximum) - double(value.logicalMinimum);
    return (double(value.value) - double(value.logicalMinimum)) / range * 2.0 - 1.0;
}

void PTZJoystickReader::inputValue(int device, const JoystickAxisValue& value) {
    if (!isUsable(value)) return;
    const double v = normalised(value);
    const std::uint32_t usage = value.usage;
    QPointer<PTZJoystickReader> self(this);
    scheduler_.post([self, device, usage, v] {
        if (self) self->handleAxis(device, usage, v);
    });
}

void PTZJoystickReader::handleAxis(int device, std::uint32_t usage, double value) {
    if (loggedUsages().insert(usage).second)
        qCInfo(log()).noquote() << QString::asprintf(
            "PTZ joystick: first movement on HID usage 0x%s (Generic Desktop page), normalized=%f",
            hex(usage).toLatin1().constData(), value);
    if (usage == panUsage || usage == tiltUsage) {
        const double now = scheduler_.now();
        // Pan and tilt share this one timestamp, so a busy stick logs one line per interval,
        // whichever axis moved.
        if (!lastAxisDiagnosticLog_ || now - *lastAxisDiagnosticLog_ > axisLogInterval) {
            lastAxisDiagnosticLog_ = now;
            qCInfo(log()).noquote() << QString::asprintf("PTZ axis usage=0x%s normalized=%f",
                                                         hex(usage).toLatin1().constData(), value);
        }
    }
    // This map mixes devices and serves axisValue() alone; decisions use the device's own values.
    // A device not seen before gets its entry here, without resting positions, so its zoom
    // readings are used as they are.
    axisValues_[usage] = value;
    devices_[device].values[usage] = value;
    if (isZoomUsage(usage)) updateZoom(device, usage, value);
    else if (usage == panUsage || usage == tiltUsage) updatePanTilt(device);
}

std::optional<double> PTZJoystickReader::axisValue(std::uint32_t usage) const {
    const auto it = axisValues_.find(usage);
    if (it == axisValues_.end()) return std::nullopt;
    return it->second;
}

VISCAIPClient* PTZJoystickReader::activeClient() const {
    return cameraManager_ ? cameraManager_->activeClient() : nullptr;
}

void PTZJoystickReader::updatePanTilt(int device) {
    if (!cameraManager_) return;
    Device& d = devices_[device];
    // An axis that has not reported yet counts as centred, so the stick can pan before its first
    // tilt reading.
    const auto value = [&d](std::uint32_t usage) {
        const auto it = d.values.find(usage);
        return it == d.values.end() ? 0.0 : it->second;
    };
    const double x = value(panUsage);
    const double y = value(tiltUsage);
    PanTiltDecision& held = d.panTilt;
    const Pan pan = panOf(side(x, panSide(held.pan)));
    const Tilt tilt = tiltOf(side(y, tiltSide(held.tilt)));

    std::uint8_t speed = 0;
    if (pan != Pan::stop || tilt != Tilt::stop) {
        const double magnitude = std::max(std::abs(x), std::abs(y));
        const int panMax = speedSync_ ? speedSync_->panSpeedMax() : defaultPanSpeedMax;
        const int tiltMax = speedSync_ ? speedSync_->tiltSpeedMax() : defaultTiltSpeedMax;
        // One speed goes out for both axes, so a diagonal is bound by the lower maximum. With the
        // defaults, x at 0.5 and y at 1.0 give 23, while x at 0.5 alone gives 12 out of 24.
        int limit = std::min(panMax, tiltMax);
        if (tilt == Tilt::stop) limit = panMax;
        else if (pan == Pan::stop) limit = tiltMax;
        // The held speed counts only if both directions are unchanged, because a new direction may
        // have a different limit. The low bound of 1 keeps a slight deflection moving when the
        // maximum is small: 0.12 of 7 truncates to 0 and becomes 1.
        const bool sameWay = pan == held.pan && tilt == held.tilt;
        speed = heldSpeed(magnitude, limit, 1, sameWay ? std::optional(held.speed) : std::nullopt);
    }
    if (pan == held.pan && tilt == held.tilt && speed == held.speed) return;
    held.pan = pan;
    held.tilt = tilt;
    held.speed = speed;
    // A change of speed alone also makes this decision the newest. A stopped one needs no new
    // number, since followPanTilt() skips it.
    if (held.moving()) held.order = ++decisions_;
    followPanTilt();
}

void PTZJoystickReader::followPanTilt() {
    const PanTiltDecision* newest = nullptr;
    for (const auto& [id, device] : devices_)
        if (device.panTilt.moving() && (!newest || device.panTilt.order > newest->order)) newest = &device.panTilt;

    if (!newest) {
        if (lastPan_ == Pan::stop && lastTilt_ == Tilt::stop) return;
        lastPan_ = Pan::stop;
        lastTilt_ = Tilt::stop;
        lastPanTiltSpeed_ = 0;
        if (VISCAIPClient* client = activeClient()) client->panTilt(Pan::stop, Tilt::stop, 12);
        return;
    }
    // The comparison is with the last command, not with the device that changed, so a stick coming
    // to rest while another is followed sends nothing.
    if (newest->pan == lastPan_ && newest->tilt == lastTilt_ && newest->speed == lastPanTiltSpeed_) return;
    lastPan_ = newest->pan;
    lastTilt_ = newest->tilt;
    lastPanTiltSpeed_ = newest->speed;
    if (VISCAIPClient* client = activeClient()) client->panTilt(lastPan_, lastTilt_, lastPanTiltSpeed_);
}

double PTZJoystickReader::zoomDeflection(const Device& device, std::uint32_t usage, double value) {
    const auto rest = device.resting.find(usage);
    if (rest == device.resting.end() || std::abs(rest->second) < deadZone) return value;
    const double r = rest->second;
    // Dividing by the longer of the two travels keeps the result within -1 to 1. An axis resting
    // at -1 reads 0.5 at its middle and 1 at its far end; one resting at 0.5 reaches -1 at one end
    // but only about 0.33 at the other.
    return std::clamp((value - r) / (1.0 + std::abs(r)), -1.0, 1.0);
}

void PTZJoystickReader::updateZoom(int device, std::uint32_t usage, double value) {
    Device& d = devices_[device];
    const double z = zoomDeflection(d, usage, value);
    ZoomDecision& held = d.zoom[usage];
    const Zoom direction = zoomOf(side(z, zoomSide(held.zoom)));
    const int maximum = speedSync_ ? speedSync_->zoomSpeedMax() : defaultZoomSpeedMax;
    const bool sameWay = direction != Zoom::stop && direction == held.zoom;
    // The low bound is 0 here, so an axis just past the dead zone zooms at speed 0: 0.12 of 7
    // truncates to 0. Direction, not speed, tells whether a zoom decision is moving.
    const std::uint8_t speed = heldSpeed(std::abs(z), maximum, 0, sameWay ? std::optional(held.speed) : std::nullopt);
    if (direction == held.zoom && speed == held.speed) return;
    held.zoom = direction;
    held.speed = speed;
    if (direction != Zoom::stop) held.order = ++decisions_;
    followZoom(speed);
}

void PTZJoystickReader::followZoom(std::uint8_t stopSpeed) {
    const ZoomDecision* newest = nullptr;
    for (const auto& [id, device] : devices_)
        for (const auto& [usage, decision] : device.zoom)
            if (decision.zoom != Zoom::stop && (!newest || decision.order > newest->order)) newest = &decision;

    const Zoom direction = newest ? newest->zoom : Zoom::stop;
    const std::uint8_t speed = newest ? newest->speed : stopSpeed;
    // The speed is ignored between two stops, so a stop with a different speed is not sent again.
    if (direction == lastZoom_ && (direction == Zoom::stop || speed == lastZoomSpeed_)) return;
    lastZoom_ = direction;
    lastZoomSpeed_ = speed;
    if (VISCAIPClient* client = activeClient()) client->zoom(direction, speed);
}

void PTZJoystickReader::deviceAdded(int device, const std::vector<JoystickAxisValue>& resting) {
    std::map<std::uint32_t, double>& rest = devices_[device].resting;
    rest.clear();
    // Resting positions use the same scale as later readings, which lets zoomDeflection() subtract
    // one from the other.
    for (const JoystickAxisValue& axis : resting)
        if (isUsable(axis)) rest[axis.usage] = normalised(axis);
}

void PTZJoystickReader::deviceRemoved(int device) {
    // In a later turn, after the readings the device sent before it went. What it was
    // moving stops, or goes back to another device that still moves.
    QPointer<PTZJoystickReader> self(this);
    scheduler_.post([self, device] {
        // Erasing the device removes its decisions before the follow methods choose again. An
        // unknown device erases nothing and ends here.
        if (!self || !self->devices_.erase(device)) return;
        if (self->cameraManager_) self->followPanTilt();
        self->followZoom(0);
    });
}

} // namespace kalmo
