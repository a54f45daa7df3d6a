/*
 * Converts one PIP slot to and from a JSON object with matching key names in both directions. The
 * input key and the border flag may be missing; the other fields are written every time and read
 * through the require calls.
 */
#include "project/SavedPIPConfig.h"

#include "project/ProjectCoding.h"

namespace kalmo {

void to_json(Json& j, const SavedPIPConfig& s) {
    j = Json::object();
    if (s.inputKey) j["inputKey"] = s.inputKey->toStdString();
    j["isEnabled"] = s.isEnabled;
    j["centerX"] = s.centerX;
    j["centerY"] = s.centerY;
    j["width"] = s.width;
    j["height"] = s.height;
    j["cropLeft"] = s.cropLeft;
    j["cropRight"] = s.cropRight;
    j["cropTop"] = s.cropTop;
    j["cropBottom"] = s.cropBottom;
    j["keying"] = s.keying;
    // Asks whether the flag is set at all, so a stored false is written as false and only an
    // absent one drops the key.
    if (s.showBorder) j["showBorder"] = *s.showBorder;
}

void from_json(const Json& j, SavedPIPConfig& s) {
    using namespace coding;
    using namespace projectcoding;
    // Gathered here first, so that a failure at a later field cannot leave s half old and half
    // new.
    SavedPIPConfig out;
    out.inputKey = optionalString(j, "inputKey");
    out.isEnabled = requireBool(j, "isEnabled");
    out.centerX = requireDouble(j, "centerX");
    out.centerY = requireDouble(j, "centerY");
    out.width = requireDouble(j, "width");
    out.height = requireDouble(j, "height");
    out.cropLeft = requireDouble(j, "cropLeft");
    out.cropRight = requireDouble(j, "cropRight");
    out.cropTop = requireDouble(j, "cropTop");
    out.cropBottom = requireDouble(j, "cropBottom");
    out.keying = within("keying", [&] { return require(j, "keying").get<ChromaKeyConfig>(); });
    out.showBorder = optionalBool(j, "showBorder");
    s = out;
}

} // namespace kalmo
