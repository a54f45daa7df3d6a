#pragma once

#include <functional>
#include <memory>

namespace kalmo {

// A published audio level (0 silence ... 1 full scale) that a meter on screen follows:
// the main output's level or the recorded Program level. Main thread.
class AudioLevelMeter {
public:
    virtual ~AudioLevelMeter() = default;

    virtual float level() const = 0;
    // Calls `observer` with every later level, for as long as the returned token is held.
    virtual std::shared_ptr<void> observeLevel(std::function<void(float)> observer) = 0;
};

} // namespace kalmo
