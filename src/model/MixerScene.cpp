/*
 * Converts a saved scene to JSON and back. Optional parts are written only when present, so a
 * missing key reads back as an absent part, which differs from an empty list. Reading fills a
 * local scene and assigns it last, so any exception on the way leaves the caller's scene as it
 * was.
 */
#include "model/MixerScene.h"

namespace kalmo {

namespace {
// Stored lists are bounded before they are read (five PIP slots, two DSK buses).
constexpr std::size_t maxListEntries = 64;

// Checks the type before the size, since size() also counts an object's members. Exactly 64
// entries pass; 65 throw.
const Json& boundedList(const Json& value, const char* key) {
    if (!value.is_array()) throw DecodeError(std::string("\"") + key + "\": expected a list");
    if (value.size() > maxListEntries) throw DecodeError(std::string("\"") + key + "\": too long");
    return value;
}
} // namespace

void to_json(Json& j, const MixerScene& s) {
    j = Json::object();
    j["id"] = coding::uuidString(s.id);
    j["name"] = s.name.toStdString();
    if (s.inputID) j["inputID"] = coding::uuidString(*s.inputID);
    j["fadeDuration"] = s.fadeDuration;
    j["keying"] = s.keying;
    if (s.pictureInPictures) j["pictureInPictures"] = *s.pictureInPictures;
    if (s.dskInputIDs) {
        Json list = Json::array();
        // An empty bus is written as null to keep its position: with an input only on DSK 2 the
        // list is [null, "id"].
        for (const auto& d : *s.dskInputIDs)
            list.push_back(d ? Json(coding::uuidString(*d)) : Json(nullptr));
        j["dskInputIDs"] = list;
    }
    if (s.musicTrackID) j["musicTrackID"] = coding::uuidString(*s.musicTrackID);
}

void from_json(const Json& j, MixerScene& s) {
    using namespace coding;
    MixerScene out;
    out.id = requireUuid(j, "id");
    out.name = requireString(j, "name");
    out.inputID = optionalUuid(j, "inputID");
    out.fadeDuration = requireDouble(j, "fadeDuration");
    out.keying = require(j, "keying").get<ChromaKeyConfig>();
    if (const Json* pips = optional(j, "pictureInPictures")) {
        std::vector<PictureInPictureConfig> list;
        for (const Json& p : boundedList(*pips, "pictureInPictures"))
            list.push_back(p.get<PictureInPictureConfig>());
        out.pictureInPictures = std::move(list);
    }
    // A missing key skips the block and leaves the layout absent; an empty list still yields a
    // present layout with no entries.
    if (const Json* dsk = optional(j, "dskInputIDs")) {
        std::vector<std::optional<QUuid>> list;
        for (const Json& d : boundedList(*dsk, "dskInputIDs"))
            list.push_back(d.is_null() ? std::nullopt
                                       : std::optional<QUuid>(asUuid(d, "dskInputIDs")));
        out.dskInputIDs = std::move(list);
    }
    out.musicTrackID = optionalUuid(j, "musicTrackID");
    s = out;
}

} // namespace kalmo
