/*
 * Maps the moment of a running composition to item time through itemTimeAt(), and falls back to
 * currentTime() when there is none.
 */
#include "sources/MediaPlayer.h"

#include "core/CompositionMoment.h"

namespace kalmo {

MediaPlayer::~MediaPlayer() = default;

MediaTime MediaPlayer::shownTime() const {
    const std::optional<double> moment = CompositionMoment::current();
    return moment ? itemTimeAt(*moment) : currentTime();
}

} // namespace kalmo
