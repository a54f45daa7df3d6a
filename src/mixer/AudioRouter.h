#pragma once

#include "core/AudioDeviceInfo.h"

#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

namespace kalmo {

// What the mixer state asks of the Program audio router: the main output device the
// operator chose, and one gain node per input on the main output. Main thread.
class AudioRouter {
public:
    using OutputDeviceObserver = std::function<void(const std::optional<AudioDeviceInfo>&)>;

    virtual ~AudioRouter() = default;

    // Absent: the system default output device.
    virtual std::optional<AudioDeviceInfo> selectedOutputDevice() const = 0;
    // Calls `observer` with every later change of the selected device (not with the
    // present one) for as long as the returned token is held.
    virtual std::shared_ptr<void> observeSelectedOutputDevice(OutputDeviceObserver observer) = 0;

    // Stops the input's running fade and gives it a gain node at full volume.
    virtual void ensureGainNode(const QUuid& inputID) = 0;
    // Stops the input's running fade and drops its gain node; nothing for an unknown id.
    virtual void removeGainNode(const QUuid& inputID) = 0;
    // Lowers the input's gain node to 0 over `duration` seconds; nothing without a node.
    virtual void fadeOut(const QUuid& inputID, double duration) = 0;
    // Sets the input's gain node, when it has one, to 0 (muted) or 1.
    virtual void setMuted(bool muted, const QUuid& inputID) = 0;
};

} // namespace kalmo
