/*
 * Converts a chroma key to and from a JSON object with one key per field, and decoding requires
 * all eight.
 */
#include "model/ChromaKeyConfig.h"

namespace kalmo {

void to_json(Json& j, const ChromaKeyConfig& k) {
    // Starting from a new object discards whatever j held before.
    j = Json::object();
    j["isEnabled"] = k.isEnabled;
    j["colorRed"] = k.colorRed;
    j["colorGreen"] = k.colorGreen;
    j["colorBlue"] = k.colorBlue;
    j["tolerance"] = k.tolerance;
    j["edgeSoftness"] = k.edgeSoftness;
    j["spillSuppression"] = k.spillSuppression;
    j["lightWrap"] = k.lightWrap;
}

void from_json(const Json& j, ChromaKeyConfig& k) {
    using namespace coding;
    // Decoding fills a local copy, so a missing or mistyped key throws before k is touched.
    ChromaKeyConfig out;
    out.isEnabled = requireBool(j, "isEnabled");
    out.colorRed = requireDouble(j, "colorRed");
    out.colorGreen = requireDouble(j, "colorGreen");
    out.colorBlue = requireDouble(j, "colorBlue");
    out.tolerance = requireDouble(j, "tolerance");
    out.edgeSoftness = requireDouble(j, "edgeSoftness");
    out.spillSuppression = requireDouble(j, "spillSuppression");
    out.lightWrap = requireDouble(j, "lightWrap");
    k = out;
}

} // namespace kalmo
