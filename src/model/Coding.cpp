/*
 * Reads typed values out of JSON and turns each mismatch into a DecodeError that names the key.
 * Lookup and conversion are separate steps: require() or optional() finds the value, then an
 * as...() function checks its type before converting it.
 */
#include "model/Coding.h"

#include <limits>

namespace kalmo::coding {

namespace {
[[noreturn]] void wrongType(const char* key, const char* expected) {
    throw DecodeError(std::string("\"") + key + "\": expected " + expected);
}
} // namespace

// A null value counts as present here, unlike in optional(). The reference points into object and
// must not outlive it.
const Json& require(const Json& object, const char* key) {
    if (!object.is_object()) throw DecodeError(std::string("expected an object holding \"") + key + "\"");
    auto it = object.find(key);
    if (it == object.end()) throw DecodeError(std::string("missing key \"") + key + "\"");
    return *it;
}

const Json* optional(const Json& object, const char* key) {
    if (!object.is_object()) throw DecodeError(std::string("expected an object holding \"") + key + "\"");
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

double asDouble(const Json& value, const char* key) {
    // Whole numbers pass too, so 1 reads as 1.0.
    if (!value.is_number()) wrongType(key, "a number");
    return value.get<double>();
}

bool asBool(const Json& value, const char* key) {
    if (!value.is_boolean()) wrongType(key, "a Boolean");
    return value.get<bool>();
}

std::int64_t asInt64(const Json& value, const char* key) {
    // Unsigned values are checked first because is_number_integer() accepts them as well:
    // 9223372036854775808, one above the signed maximum, would otherwise convert to a negative
    // number.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            wrongType(key, "a 64-bit integer");
        return static_cast<std::int64_t>(u);
    }
    if (!value.is_number_integer()) wrongType(key, "an integer");
    return value.get<std::int64_t>();
}

QString asString(const Json& value, const char* key) {
    if (!value.is_string()) wrongType(key, "a text");
    return QString::fromStdString(value.get<std::string>());
}

QUuid asUuid(const Json& value, const char* key) {
    const QString text = asString(value, key);
    if (auto id = uuidFromText(text)) return *id;
    // wrongType() does not return, so this path needs no result.
    wrongType(key, "a UUID in canonical text");
}

std::optional<QUuid> optionalUuid(const Json& o, const char* k) {
    if (const Json* v = optional(o, k)) return asUuid(*v, k);
    return std::nullopt;
}

} // namespace kalmo::coding
