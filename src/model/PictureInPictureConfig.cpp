/*
 * Builds the starting set of picture-in-picture slots and converts single slots to and from JSON.
 * Apart from the input, every field is required when reading, and the target is replaced only
 * after the last one has been read.
 */
#include "model/PictureInPictureConfig.h"

namespace kalmo {

std::vector<PictureInPictureConfig> defaultPictureInPictures() {
    // With a size of 0.28 a slot reaches 0.14 either side of its centre: 0.8 spans 0.66 to 0.94,
    // and the fifth slot spans 0.36 to 0.64 across, clear of both columns, and ends at 0.99 down.
    static constexpr std::pair<double, double> centres[] = {
        {0.8, 0.8}, {0.2, 0.8}, {0.8, 0.2}, {0.2, 0.2}, {0.5, 0.85}};
    std::vector<PictureInPictureConfig> result;
    for (const auto& [x, y] : centres) {
        // Fields not set below keep their defaults, so each slot starts disabled, uncropped and
        // without an input.
        PictureInPictureConfig p;
        p.id = QUuid::createUuid();
        p.centerX = x;
        p.centerY = y;
        p.width = 0.28;
        p.height = 0.28;
        p.showBorder = true;
        result.push_back(p);
    }
    return result;
}

void to_json(Json& j, const PictureInPictureConfig& p) {
    j = Json::object();
    j["id"] = coding::uuidString(p.id);
    // A slot without an input leaves the key out instead of writing null.
    if (p.inputID) j["inputID"] = coding::uuidString(*p.inputID);
    j["isEnabled"] = p.isEnabled;
    j["centerX"] = p.centerX;
    j["centerY"] = p.centerY;
    j["width"] = p.width;
    j["height"] = p.height;
    j["cropLeft"] = p.cropLeft;
    j["cropRight"] = p.cropRight;
    j["cropTop"] = p.cropTop;
    j["cropBottom"] = p.cropBottom;
    j["keying"] = p.keying;
    j["showBorder"] = p.showBorder;
}

void from_json(const Json& j, PictureInPictureConfig& p) {
    using namespace coding;
    PictureInPictureConfig out;
    out.id = requireUuid(j, "id");
    out.inputID = optionalUuid(j, "inputID");
    out.isEnabled = requireBool(j, "isEnabled");
    out.centerX = requireDouble(j, "centerX");
    out.centerY = requireDouble(j, "centerY");
    out.width = requireDouble(j, "width");
    out.height = requireDouble(j, "height");
    out.cropLeft = requireDouble(j, "cropLeft");
    out.cropRight = requireDouble(j, "cropRight");
    out.cropTop = requireDouble(j, "cropTop");
    out.cropBottom = requireDouble(j, "cropBottom");
    out.keying = require(j, "keying").get<ChromaKeyConfig>();
    out.showBorder = requireBool(j, "showBorder");
    p = out;
}

} // namespace kalmo
