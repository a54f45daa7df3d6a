#pragma once

#include <QUuid>
#include <optional>

namespace kalmo {

// The music player as the scenes see it: what it plays, and starting a track.
// Main thread.
class MusicPlaylist {
public:
    virtual ~MusicPlaylist() = default;

    virtual bool isPlaying() const = 0;
    // The track loaded in the player, absent when none is.
    virtual std::optional<QUuid> currentTrackID() const = 0;
    // Loads the track (or seeks it to the start when it is loaded already) and plays.
    virtual void playTrack(const QUuid& trackID) = 0;
};

} // namespace kalmo
