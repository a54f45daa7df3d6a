#pragma once

#include "control/RemoteSubscription.h"
#include "model/StreamStatus.h"

#include <functional>

namespace kalmo {

// What remote control asks of the RTMP stream. Main thread.
class RemoteStream {
public:
    virtual ~RemoteStream() = default;
    virtual StreamStatus status() const = 0;
    virtual void startWithSavedSettings() = 0;
    virtual void stop() = 0;
    virtual RemoteSubscription observeStatus(std::function<void()> onChange) = 0;
};

} // namespace kalmo
