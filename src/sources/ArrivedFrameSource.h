#pragma once

#include "core/Frame.h"

#include <cstddef>
#include <vector>

namespace kalmo {

// A source whose pictures can be taken one by one in the order they arrived, each with
// the moment it arrived (scheduler time), for a recording that keeps every picture a
// network source sends however unevenly they come: its newest picture alone would lose
// some and repeat others. While kept, at most maxKeptFrames wait (the oldest go first).
// Any thread.
class ArrivedFrameSource {
public:
    struct Arrived {
        FramePtr frame;
        double arrival = 0;
    };
    static constexpr std::size_t maxKeptFrames = 60;

    virtual ~ArrivedFrameSource() = default;
    // Starts (or stops, letting go of what waits) keeping the pictures for take. Calls
    // are counted: keeping stops when every start has been matched by a stop.
    virtual void keepArrivedFrames(bool keep) = 0;
    // The pictures that arrived since the last take, oldest first.
    virtual std::vector<Arrived> takeArrivedFrames() = 0;
    // Keeps the memory of `count` pictures ready while a recording that will keep them
    // is armed, so that its first second does not wait for fresh memory; 0 lets it go.
    virtual void keepPicturesReady(std::size_t count) = 0;
};

} // namespace kalmo
