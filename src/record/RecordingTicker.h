#pragma once

#include <functional>

namespace kalmo {

// Paces a running recording: calls `tick` on the main thread once per period, the
// first time at once, until stopped.
class RecordingTicker {
public:
    virtual ~RecordingTicker() = default;
    virtual void start(double period, std::function<void()> tick) = 0;
    virtual void stop() = 0;
};

} // namespace kalmo
