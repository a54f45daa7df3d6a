#pragma once

#include <cstddef>

namespace kalmo {

// The lower-third clips as remote control plays them, by 0-based list position.
// Main thread.
class RemoteLowerThirds {
public:
    virtual ~RemoteLowerThirds() = default;
    virtual std::size_t clipCount() const = 0;
    virtual void play(std::size_t clip) = 0;
    virtual void stop(std::size_t clip) = 0;
};

} // namespace kalmo
