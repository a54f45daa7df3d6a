/*
 * Copies a music player's tracks and mode into the show file's types and back, field by field and
 * in list order. Saving reads the player afresh at each call, and restoring hands over mode,
 * tracks and selection in a single call.
 */
#include "app/ProjectMusicPlaylistAdapter.h"

#include "audiorouting/MusicPlaylistManager.h"
#include "core/ConnectionToken.h"

namespace kalmo {

ProjectMusicPlaylistAdapter::ProjectMusicPlaylistAdapter(MusicPlaylistManager& playlist) : playlist_(&playlist) {}

std::vector<ProjectMusicPlaylist::Track> ProjectMusicPlaylistAdapter::tracksToSave() const {
    std::vector<Track> out;
    if (!playlist_) return out;
    for (const MusicTrack& t : playlist_->tracks()) out.push_back(Track{t.id, t.path, t.name});
    return out;
}

ProjectMusicPlaylist::Mode ProjectMusicPlaylistAdapter::modeToSave() const {
    // Everything except a live player in single mode gives playlist, including a player that is
    // gone.
    return playlist_ && playlist_->mode() == MusicPlaybackMode::single ? Mode::single : Mode::playlist;
}

void ProjectMusicPlaylistAdapter::restore(Mode mode, const std::vector<Track>& tracks,
                                          std::optional<QUuid> selectedTrackID) {
    if (!playlist_) return;
    MusicTrackList list;
    list.reserve(tracks.size());
    // The saved ids are reused rather than made anew, so selectedTrackID, passed on unchecked, can
    // still match a track.
    for (const Track& t : tracks) list.push_back(MusicTrack{t.id, t.filePath, t.name});
    playlist_->restore(mode == Mode::single ? MusicPlaybackMode::single : MusicPlaybackMode::playlist, list,
                       selectedTrackID);
}

std::shared_ptr<void> ProjectMusicPlaylistAdapter::observePlaylist(std::function<void()> onChange) {
    if (!playlist_) return nullptr;
    MusicPlaylistManager* p = playlist_.data();
    // Only tracks and mode are followed here; a change of selection has no connection of its own.
    return holdConnections({
        QObject::connect(p, &MusicPlaylistManager::tracksChanged, p, [onChange] { onChange(); }),
        QObject::connect(p, &MusicPlaylistManager::modeChanged, p, [onChange] { onChange(); }),
    });
}

} // namespace kalmo
