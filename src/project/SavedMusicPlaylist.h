#pragma once

#include "project/SavedMusicTrack.h"

#include <vector>

namespace kalmo {

// The music playlist as a show file holds it: the mode's text and the tracks in order.
struct SavedMusicPlaylist {
    QString mode;
    std::vector<SavedMusicTrack> tracks;

    bool operator==(const SavedMusicPlaylist&) const = default;
};

void to_json(Json& j, const SavedMusicPlaylist& s);
void from_json(const Json& j, SavedMusicPlaylist& s);

} // namespace kalmo
