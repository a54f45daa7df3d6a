/*
 * Moves optional members and lists with gaps between the JSON tree and plain values, and searches
 * a finished tree for numbers that JSON cannot hold. The optional readers pass the key along with
 * the value, so that a conversion error can name the member.
 */
#include "project/ProjectCoding.h"

#include <cmath>

namespace kalmo::projectcoding {

std::optional<QString> optionalString(const Json& object, const char* key) {
    if (const Json* v = coding::optional(object, key)) return coding::asString(*v, key);
    return std::nullopt;
}

std::optional<bool> optionalBool(const Json& object, const char* key) {
    if (const Json* v = coding::optional(object, key)) return coding::asBool(*v, key);
    return std::nullopt;
}

std::optional<double> optionalDouble(const Json& object, const char* key) {
    if (const Json* v = coding::optional(object, key)) return coding::asDouble(*v, key);
    return std::nullopt;
}

std::vector<std::optional<QString>> decodeOptionalTexts(const Json& value, const char* key) {
    if (!value.is_array()) throw DecodeError(std::string("\"") + key + "\": expected an array");
    std::vector<std::optional<QString>> out;
    out.reserve(value.size());
    for (const Json& element : value) {
        // A null keeps its place as an empty entry, so later texts do not shift: ["a", null, "b"]
        // gives three entries, the middle one empty.
        if (element.is_null())
            out.emplace_back();
        else
            out.emplace_back(coding::asString(element, key));
    }
    return out;
}

Json encodeOptionalTexts(const std::vector<std::optional<QString>>& texts) {
    Json out = Json::array();
    for (const auto& t : texts) out.push_back(t ? Json(t->toStdString()) : Json(nullptr));
    return out;
}

// An engaged but empty result means that the value itself is the bad number; each level above then
// adds its own name or index. A NaN stored as gain in the third element of inputs comes out as
// inputs.[2].gain. Callers must test whether there is a result, not whether its text is empty.
std::optional<std::string> firstNonFiniteNumber(const Json& value) {
    if (value.is_number_float()) {
        if (!std::isfinite(value.get<double>())) return std::string();
        return std::nullopt;
    }
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            if (auto inner = firstNonFiniteNumber(it.value()))
                return inner->empty() ? it.key() : it.key() + "." + *inner;
    } else if (value.is_array()) {
        std::size_t i = 0;
        for (const Json& element : value) {
            if (auto inner = firstNonFiniteNumber(element))
                return "[" + std::to_string(i) + "]" + (inner->empty() ? "" : "." + *inner);
            ++i;
        }
    }
    return std::nullopt;
}

} // namespace kalmo::projectcoding
