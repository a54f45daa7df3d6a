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
    const double scaled = std::trunc(magnitude * double(maximum));
    int speed = scaled > 255.0 ? 255 : int(std::max(scaled, -1.0));
    speed = std::max(speed, low);
    speed = std::min(speed, maximum);
    return std::uint8_t(std::clamp(speed, 0, 255));
}
} // namespace

bool PTZJoystickReader::isZoomUsage(std::uint32_t usage) {
    return usage == 0x32 || usage == 0x35 || usage == 0x36 || usage == 0x37;
}

PTZJoystickReader::PTZJoystickReader(Scheduler& scheduler, std::unique_ptr<JoystickInput> input, QObject* parent)
    : QObject(parent), scheduler_(scheduler), input_(std::move(input)) {}

PTZJoystickReader::~PTZJoystickReader() = default;

void PTZJoystickReader::start() {
    if (isOpen_ || !input_) return;
    QPointer<PTZJoystickReader> self(this);
    JoystickInput::Handlers handlers;
    handlers.deviceAdded = [self](int device, const std::vector<JoystickAxisValue>& resting) {
        if (self) self->deviceAdded(device, resting);
    };
    handlers.axisMoved = [self](int, const JoystickAxisValue& value) {
        if (self) self->inputValue(value);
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

double PTZJoystickReader::normalised(const JoystickAxisValue& value) {
    const double range = double(value.logicalMaximum) - double(value.logicalMinimum);
    return (double(value.value) - double(value.logicalMinimum)) / range * 2.0 - 1.0;
}

void PTZJoystickReader::inputValue(const JoystickAxisValue& value) {
    if (value.usagePage != genericDesktopPage) return;
    if (double(value.logicalMaximum) - double(value.logicalMinimum) < 1.0) return;
    const double v = normalised(value);
    const std::uint32_t usage = value.usage;
    QPointer<PTZJoystickReader> self(this);
    scheduler_.post([self, usage, v] {
        if (self) self->handleAxis(usage, v);
    });
}

void PTZJoystickReader::handleAxis(std::uint32_t usage, double value) {
    if (loggedUsages().insert(usage).second)
        qCInfo(log()).noquote() << QString::asprintf(
            "PTZ joystick: first movement on HID usage 0x%s (Generic Desktop page), normalized=%f",
            hex(usage).toLatin1().constData(), value);
    if (usage == panUsage || usage == tiltUsage) {
        const double now = scheduler_.now();
        if (!lastAxisDiagnosticLog_ || now - *lastAxisDiagnosticLog_ > axisLogInterval) {
            lastAxisDiagnosticLog_ = now;
            qCInfo(log()).noquote() << QString::asprintf("PTZ axis usage=0x%s normalized=%f",
                                                         hex(usage).toLatin1().constData(), value);
        }
    }
    axisValues_[usage] = value;
    if (isZoomUsage(usage)) updateZoom(usage, value);
    else if (usage == panUsage || usage == tiltUsage) updatePanTilt();
}

std::optional<double> PTZJoystickReader::axisValue(std::uint32_t usage) const {
    const auto it = axisValues_.find(usage);
    if (it == axisValues_.end()) return std::nullopt;
    return it->second;
}

VISCAIPClient* PTZJoystickReader::activeClient() const {
    return cameraManager_ ? cameraManager_->activeClient() : nullptr;
}

void PTZJoystickReader::updatePanTilt() {
    using Pan = VISCAIPClient::PanDirection;
    using Tilt = VISCAIPClient::TiltDirection;
    const double x = axisValue(panUsage).value_or(0.0);
    const double y = axisValue(tiltUsage).value_or(0.0);
    const Pan pan = std::abs(x) < deadZone ? Pan::stop : (x < 0 ? Pan::left : Pan::right);
    const Tilt tilt = std::abs(y) < deadZone ? Tilt::stop : (y < 0 ? Tilt::up : Tilt::down);
    if (!cameraManager_) return;

    if (pan == Pan::stop && tilt == Tilt::stop) {
        if (lastPan_ == Pan::stop && lastTilt_ == Tilt::stop) return;
        lastPan_ = Pan::stop;
        lastTilt_ = Tilt::stop;
        lastPanTiltSpeed_ = 0;
        if (VISCAIPClient* client = activeClient()) client->panTilt(Pan::stop, Tilt::stop, 12);
        return;
    }
    const double magnitude = std::max(std::abs(x), std::abs(y));
    const int panMax = speedSync_ ? speedSync_->panSpeedMax() : defaultPanSpeedMax;
    const int tiltMax = speedSync_ ? speedSync_->tiltSpeedMax() : defaultTiltSpeedMax;
    int limit = std::min(panMax, tiltMax);
    if (tilt == Tilt::stop) limit = panMax;
    else if (pan == Pan::stop) limit = tiltMax;
    const std::uint8_t speed = scaledSpeed(magnitude, limit, 1);
    if (pan == lastPan_ && tilt == lastTilt_ && speed == lastPanTiltSpeed_) return;
    lastPan_ = pan;
    lastTilt_ = tilt;
    lastPanTiltSpeed_ = speed;
    if (VISCAIPClient* client = activeClient()) client->panTilt(pan, tilt, speed);
}

double PTZJoystickReader::zoomDeflection(std::uint32_t usage, double value) const {
    const auto rest = restingValues_.find(usage);
    if (rest == restingValues_.end() || std::abs(rest->second) < deadZone) return value;
    const double r = rest->second;
    return std::clamp((value - r) / (1.0 + std::abs(r)), -1.0, 1.0);
}

void PTZJoystickReader::updateZoom(std::uint32_t usage, double value) {
    using Zoom = VISCAIPClient::ZoomDirection;
    const double z = zoomDeflection(usage, value);
    const Zoom direction = std::abs(z) < deadZone ? Zoom::stop : (z < 0 ? Zoom::wide : Zoom::tele);
    const int maximum = speedSync_ ? speedSync_->zoomSpeedMax() : defaultZoomSpeedMax;
    const std::uint8_t speed = scaledSpeed(std::abs(z), maximum, 0);
    if (direction == lastZoom_ && speed == lastZoomSpeed_) return;
    lastZoom_ = direction;
    lastZoomSpeed_ = speed;
    if (VISCAIPClient* client = activeClient()) client->zoom(direction, speed);
}

void PTZJoystickReader::deviceAdded(int device, const std::vector<JoystickAxisValue>& resting) {
    std::vector<std::uint32_t>& usages = deviceUsages_[device];
    usages.clear();
    for (const JoystickAxisValue& axis : resting) {
        if (axis.usagePage != genericDesktopPage) continue;
        if (double(axis.logicalMaximum) - double(axis.logicalMinimum) < 1.0) continue;
        usages.push_back(axis.usage);
        restingValues_[axis.usage] = normalised(axis);
    }
}

void PTZJoystickReader::deviceRemoved(int device) {
    const auto it = deviceUsages_.find(device);
    if (it == deviceUsages_.end()) return;
    const std::vector<std::uint32_t> usages = it->second;
    deviceUsages_.erase(it);
    // Its axes fall back to rest, so nothing keeps moving on a stick that is gone.
    QPointer<PTZJoystickReader> self(this);
    scheduler_.post([self, usages] {
        if (!self) return;
        bool panTilt = false;
        for (std::uint32_t usage : usages) {
            if (usage == panUsage || usage == tiltUsage) {
                self->axisValues_[usage] = 0.0;
                panTilt = true;
            } else if (isZoomUsage(usage)) {
                const auto rest = self->restingValues_.find(usage);
                const double r = rest == self->restingValues_.end() ? 0.0 : rest->second;
                self->axisValues_[usage] = r;
                self->updateZoom(usage, r);
            }
        }
        if (panTilt) self->updatePanTilt();
    });
}

} // namespace kalmo
