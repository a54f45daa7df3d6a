/*
 * Converts one music track to and from a JSON object, whose key names must match in both
 * functions.
 */
#include "project/SavedMusicTrack.h"

#include "project/ProjectCoding.h"

namespace kalmo {

void to_json(Json& j, const SavedMusicTrack& s) {
    j = Json::object();
    j["key"] = s.key.toStdString();
    j["name"] = s.name.toStdString();
    // The two paths are tested separately, so a track may carry both, one or neither.
    if (s.mediaRelativePath) j["mediaRelativePath"] = s.mediaRelativePath->toStdString();
    if (s.mediaAbsolutePath) j["mediaAbsolutePath"] = s.mediaAbsolutePath->toStdString();
}

void from_json(const Json& j, SavedMusicTrack& s) {
    using namespace coding;
    using namespace projectcoding;
    // s keeps its old value if a read throws.
    SavedMusicTrack out;
    out.key = requireString(j, "key");
    out.name = requireString(j, "name");
    out.mediaRelativePath = optionalString(j, "mediaRelativePath");
    out.mediaAbsolutePath = optionalString(j, "mediaAbsolutePath");
    s = out;
}

} // namespace kalmo
