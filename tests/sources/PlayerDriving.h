#pragma once

#include "core/ManualScheduler.h"
#include "sources/FfmpegMediaPlayer.h"

#include <algorithm>

namespace kalmo::test {

// Lets the player open its file and delivers its status signal.
inline bool waitUntilLoaded(ManualScheduler& scheduler, FfmpegMediaPlayer& player) {
    for (int i = 0; i < 100 && player.status() == MediaItemStatus::loading; ++i) player.settle();
    player.settle();
    scheduler.runPending();
    return player.status() != MediaItemStatus::loading;
}

// Moves virtual time forward in small steps; after each the player catches up with the
// clock and its signals are delivered.
inline void advance(ManualScheduler& scheduler, FfmpegMediaPlayer& player, double seconds,
                    double step = 0.02) {
    double left = seconds;
    while (left > 1e-12) {
        const double dt = std::min(step, left);
        scheduler.advance(dt);
        left -= dt;
        player.settle();
        scheduler.runPending();
    }
    player.settle();
    scheduler.runPending();
}

} // namespace kalmo::test
