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
    // The moment nearest `now` (scheduler time) on which a clock of `period` seconds
    // ticks once running. A timeline that begins there puts the pictures composed on
    // the ticks in whole periods, however late the main thread takes them up (within
    // half a period); one that begins anywhere else puts a picture taken up a little late
    // a period late where the phase lies close to a half. A ticker without a beat of
    // its own answers `now`.
    virtual double beatNearest(double now, double /*period*/) const { return now; }
};

} // namespace kalmo
