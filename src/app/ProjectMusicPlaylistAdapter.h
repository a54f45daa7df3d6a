#pragma once

#include "project/ProjectMusicPlaylist.h"

#include <QPointer>

namespace kalmo {

class MusicPlaylistManager;

// The show file's music part on the music player: its tracks (identity, file and name,
// so scenes keep naming their track) and mode, restored whole. Holds the player weakly;
// once it is gone the playlist reads empty and a restore does nothing. Main thread.
class ProjectMusicPlaylistAdapter final : public ProjectMusicPlaylist {
public:
    explicit ProjectMusicPlaylistAdapter(MusicPlaylistManager& playlist);

    std::vector<Track> tracksToSave() const override;
    Mode modeToSave() const override;
    void restore(Mode mode, const std::vector<Track>& tracks, std::optional<QUuid> selectedTrackID) override;
    std::shared_ptr<void> observePlaylist(std::function<void()> onChange) override;

private:
    QPointer<MusicPlaylistManager> playlist_;
};

} // namespace kalmo
