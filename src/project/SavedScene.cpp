/*
 * Converts one scene to and from a JSON object, with its PIP slots and keying nested inside.
 * Absent optional fields get no key, which keeps them distinct from empty ones when read back.
 */
#include "project/SavedScene.h"

#include "project/ProjectCoding.h"

namespace kalmo {

void to_json(Json& j, const SavedScene& s) {
    using namespace projectcoding;
    j = Json::object();
    j["id"] = s.id.toStdString();
    j["name"] = s.name.toStdString();
    if (s.inputKey) j["inputKey"] = s.inputKey->toStdString();
    j["fadeDuration"] = s.fadeDuration;
    j["keying"] = s.keying;
    // An empty list still writes its key; only an absent list leaves it out.
    if (s.pictureInPictures) j["pictureInPictures"] = encodeList(*s.pictureInPictures);
    if (s.dskInputKeys) j["dskInputKeys"] = encodeOptionalTexts(*s.dskInputKeys);
    if (s.musicTrackKey) j["musicTrackKey"] = s.musicTrackKey->toStdString();
}

void from_json(const Json& j, SavedScene& s) {
    using namespace coding;
    using namespace projectcoding;
    SavedScene out;
    out.id = requireString(j, "id");
    out.name = requireString(j, "name");
    out.inputKey = optionalString(j, "inputKey");
    out.fadeDuration = requireDouble(j, "fadeDuration");
    out.keying = within("keying", [&] { return require(j, "keying").get<ChromaKeyConfig>(); });
    out.pictureInPictures = optionalList<SavedPIPConfig>(j, "pictureInPictures");
    // Without a value the field stays absent rather than becoming an empty list.
    if (const Json* v = optional(j, "dskInputKeys")) out.dskInputKeys = decodeOptionalTexts(*v, "dskInputKeys");
    out.musicTrackKey = optionalString(j, "musicTrackKey");
    // Reached only when every field was read, so s is never partly replaced.
    s = out;
}

} // namespace kalmo
