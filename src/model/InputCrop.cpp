/*
 * Writes a crop as an object of four numbers and reads it back, assigning the target only once all
 * four are read, so a throwing read leaves it untouched.
 */
#include "model/InputCrop.h"

namespace kalmo {

void to_json(Json& j, const InputCrop& c) {
    j = Json::object();
    j["left"] = c.left;
    j["right"] = c.right;
    j["top"] = c.top;
    j["bottom"] = c.bottom;
}

void from_json(const Json& j, InputCrop& c) {
    using namespace coding;
    c = InputCrop{requireDouble(j, "left"), requireDouble(j, "right"), requireDouble(j, "top"),
                  requireDouble(j, "bottom")};
}

} // namespace kalmo
