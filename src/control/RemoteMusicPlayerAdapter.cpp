/*
 * Passes remote commands to the music player and hands back its state as plain values. Every call
 * locks the weak pointer for its own duration, so the player cannot vanish during it. Changes
 * reach the observer without their new value: the callback is expected to ask again through the
 * query methods.
 */
#include "control/RemoteMusicPlayerAdapter.h"

#include "audiorouting/MusicPlaylistManager.h"
#include "core/ConnectionToken.h"

namespace kalmo {

RemoteMusicPlayerAdapter::RemoteMusicPlayerAdapter(std::weak_ptr<MusicPlaylistManager> player)
    : player_(std::move(player)) {}

std::vector<RemoteMusicPlayer::Track> RemoteMusicPlayerAdapter::tracks() const {
    // Copies only id and name, in playlist order, so the result stays valid after the playlist
    // changes; it is empty once the player is gone.
    std::vector<Track> out;
    if (auto p = player_.lock())
        for (const MusicTrack& t : p->tracks()) out.push_back(Track{t.id, t.name});
    return out;
}

bool RemoteMusicPlayerAdapter::isPlaying() const {
    auto p = player_.lock();
    return p && p->isPlaying();
}

void RemoteMusicPlayerAdapter::start() {
    if (auto p = player_.lock()) p->start();
}

void RemoteMusicPlayerAdapter::fadeOutAndStop(double duration) {
    if (auto p = player_.lock()) p->fadeOutAndStop(duration);
}

void RemoteMusicPlayerAdapter::playTrack(const QUuid& trackID) {
    if (auto p = player_.lock()) p->playTrack(trackID);
}

RemoteSubscription RemoteMusicPlayerAdapter::observeTracks(std::function<void()> onChange) {
    auto p = player_.lock();
    if (!p) return nullptr;
    // The signal's list is dropped here. The connection holds its own copy of `onChange` until the
    // token is released or the player is destroyed.
    return holdConnection(QObject::connect(p.get(), &MusicPlaylistManager::tracksChanged, p.get(),
                                           [onChange](const MusicTrackList&) { onChange(); }));
}

RemoteSubscription RemoteMusicPlayerAdapter::observeIsPlaying(std::function<void()> onChange) {
    auto p = player_.lock();
    if (!p) return nullptr;
    return holdConnection(QObject::connect(p.get(), &MusicPlaylistManager::isPlayingChanged, p.get(),
                                           [onChange](bool) { onChange(); }));
}

} // namespace kalmo
