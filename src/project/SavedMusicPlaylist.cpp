/*
 * Stores the playlist as an object of mode text and track list, and rebuilds it from the same two
 * keys.
 */
#include "project/SavedMusicPlaylist.h"

#include "project/ProjectCoding.h"

namespace kalmo {

void to_json(Json& j, const SavedMusicPlaylist& s) {
    j = Json::object();
    j["mode"] = s.mode.toStdString();
    j["tracks"] = projectcoding::encodeList(s.tracks);
}

void from_json(const Json& j, SavedMusicPlaylist& s) {
    using namespace coding;
    // s changes only after both fields have been read.
    SavedMusicPlaylist out;
    out.mode = requireString(j, "mode");
    out.tracks = projectcoding::decodeList<SavedMusicTrack>(require(j, "tracks"), "tracks");
    s = out;
}

} // namespace kalmo
