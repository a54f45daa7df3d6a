/*
 * Turns one saved input into a JSON object and back. Both directions spell the same key names by
 * hand, so a key changed in one must be changed in the other. Optional fields that are absent
 * leave their key out.
 */
#include "project/SavedInput.h"

#include "project/ProjectCoding.h"

namespace kalmo {

namespace {
// Tests presence, not content: an empty text is still written, as "".
void putText(Json& j, const char* key, const std::optional<QString>& value) {
    if (value) j[key] = value->toStdString();
}
} // namespace

void to_json(Json& j, const SavedInput& s) {
    j = Json::object();
    j["key"] = s.key.toStdString();
    j["kind"] = s.kind.toStdString();
    j["name"] = s.name.toStdString();
    putText(j, "deviceUniqueID", s.deviceUniqueID);
    putText(j, "ndiSourceName", s.ndiSourceName);
    putText(j, "omtAddress", s.omtAddress);
    putText(j, "mediaRelativePath", s.mediaRelativePath);
    putText(j, "mediaAbsolutePath", s.mediaAbsolutePath);
    // A mark at 0 is written too, since the test asks whether a mark exists.
    if (s.markIn) j["markIn"] = *s.markIn;
    if (s.markOut) j["markOut"] = *s.markOut;
}

void from_json(const Json& j, SavedInput& s) {
    using namespace coding;
    using namespace projectcoding;
    // Filled apart from s and assigned last, so a read that throws leaves s unchanged.
    SavedInput out;
    out.key = requireString(j, "key");
    out.kind = requireString(j, "kind");
    out.name = requireString(j, "name");
    out.deviceUniqueID = optionalString(j, "deviceUniqueID");
    out.ndiSourceName = optionalString(j, "ndiSourceName");
    out.omtAddress = optionalString(j, "omtAddress");
    out.mediaRelativePath = optionalString(j, "mediaRelativePath");
    out.mediaAbsolutePath = optionalString(j, "mediaAbsolutePath");
    out.markIn = optionalDouble(j, "markIn");
    out.markOut = optionalDouble(j, "markOut");
    s = out;
}

} // namespace kalmo
