#pragma once

namespace kalmo {

// A lip-sync delay, the exclusion from the main output and a meter level. Main thread.
class AudioDelayControllable {
public:
    virtual ~AudioDelayControllable() = default;

    // Milliseconds by which arriving audio is postponed; 0 or less means none.
    virtual double delayMilliseconds() const = 0;
    virtual void setDelayMilliseconds(double ms) = 0;
    // When true the source's own playback is silent; its buffers still flow.
    virtual bool excludedFromMainOutput() const = 0;
    virtual void setExcludedFromMainOutput(bool excluded) = 0;
    // min(1, 4 x RMS) of the newest buffer, 0 before any.
    virtual float level() const = 0;
};

} // namespace kalmo
