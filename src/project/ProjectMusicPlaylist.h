#pragma once

#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kalmo {

// What the project manager asks of the music playlist: the tracks and mode to save, and
// putting a saved playlist back. Main thread.
class ProjectMusicPlaylist {
public:
    enum class Mode { playlist, single };

    struct Track {
        QUuid id;
        QString filePath;
        QString name;
        bool operator==(const Track&) const = default;
    };

    virtual ~ProjectMusicPlaylist() = default;

    // The playlist in its order.
    virtual std::vector<Track> tracksToSave() const = 0;
    virtual Mode modeToSave() const = 0;
    // Stops playback, clears the current track, replaces the tracks (each made with the
    // given identity, file and name), sets the mode and selects `selectedTrackID`, or the
    // first track when it is absent (none for an empty list).
    virtual void restore(Mode mode, const std::vector<Track>& tracks, std::optional<QUuid> selectedTrackID) = 0;
    // Calls `onChange` after every change of the tracks (a name included) or the mode,
    // for as long as the returned token is held.
    virtual std::shared_ptr<void> observePlaylist(std::function<void()> onChange) = 0;
};

} // namespace kalmo
