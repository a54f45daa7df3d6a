/*
 * Reads and sets a music player's state directly and merges its two change signals into one
 * callback without arguments. The callback must be callable, since it is not tested before use.
 */
#include "app/MusicPlayerControlsAdapter.h"

#include "audiorouting/MusicPlaylistManager.h"
#include "core/ConnectionToken.h"

namespace kalmo {

MusicPlayerControlsAdapter::MusicPlayerControlsAdapter(MusicPlaylistManager& player) : player_(&player) {}

bool MusicPlayerControlsAdapter::isPlaying() const { return player_ && player_->isPlaying(); }

// A player that is gone reads as 0, the same as one turned fully down.
float MusicPlayerControlsAdapter::volume() const { return player_ ? player_->volume() : 0.0f; }

void MusicPlayerControlsAdapter::setVolume(float volume) {
    if (player_) player_->setVolume(volume);
}

std::shared_ptr<void> MusicPlayerControlsAdapter::observe(std::function<void()> onChange) {
    if (!player_) return nullptr;
    auto playing = holdConnection(
        QObject::connect(player_.data(), &MusicPlaylistManager::isPlayingChanged, player_.data(),
                         [onChange](bool) { onChange(); }));
    auto volume = holdConnection(
        QObject::connect(player_.data(), &MusicPlaylistManager::volumeChanged, player_.data(),
                         [onChange](float) { onChange(); }));
    // The pair puts both tokens behind one pointer, so releasing the last copy of it releases
    // both.
    return std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<void>>>(playing, volume);
}

} // namespace kalmo
