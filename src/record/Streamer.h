#pragma once

#include "core/FrameLosses.h"
#include "model/StreamStatus.h"

#include <functional>
#include <memory>

namespace kalmo {

// What the stream control asks of the RTMP streamer: its status, the time on air and
// stop. Starting happens in the settings sheet. Main thread.
class Streamer {
public:
    virtual ~Streamer() = default;

    virtual StreamStatus status() const = 0;
    // Seconds since the stream went live; 0 otherwise.
    virtual double elapsed() const = 0;
    virtual void stop() = 0;
    // The frame periods the running (or last) stream got no new picture for, by cause,
    // and whether it is losing them now.
    virtual FrameLosses frameLosses() const { return {}; }
    virtual bool isLosingFrames() const { return false; }
    // Whether the stream is losing them now because its link carries less than the
    // stream (it stays live by leaving out pictures and sound), and the seconds of
    // sound it left out so.
    virtual bool isLinkTooSlow() const { return false; }
    virtual double soundSecondsLeftOut() const { return 0; }

    // Calls `observer` after every later change of the status or the time on air, for
    // as long as the returned token is held.
    virtual std::shared_ptr<void> observe(std::function<void()> observer) = 0;
};

} // namespace kalmo
