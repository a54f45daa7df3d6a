#pragma once

#include "control/RemoteMusicPlayer.h"

#include <memory>

namespace kalmo {

class MusicPlaylistManager;

// Lets remote control (OSC, MIDI) drive the show's music player and report its tracks.
// Holds the player weakly: once it is gone every call does nothing. Main thread.
class RemoteMusicPlayerAdapter final : public RemoteMusicPlayer {
public:
    explicit RemoteMusicPlayerAdapter(std::weak_ptr<MusicPlaylistManager> player);

    std::vector<Track> tracks() const override;
    bool isPlaying() const override;
    void start() override;
    void fadeOutAndStop(double duration) override;
    void playTrack(const QUuid& trackID) override;
    RemoteSubscription observeTracks(std::function<void()> onChange) override;
    RemoteSubscription observeIsPlaying(std::function<void()> onChange) override;

private:
    std::weak_ptr<MusicPlaylistManager> player_;
};

} // namespace kalmo
