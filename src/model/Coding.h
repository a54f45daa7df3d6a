#pragma once

#include "core/UuidText.h"
#include "model/EnumText.h"

#include <QString>
#include <QUuid>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace kalmo {

// Coded forms keep their keys in field order.
using Json = nlohmann::ordered_json;

// A record could not be decoded: a required key is missing, a value has the wrong
// type, or a text names no case. Nothing is partly decoded.
class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace coding {

const Json& require(const Json& object, const char* key);
// Absent when the key is missing or its value is null.
const Json* optional(const Json& object, const char* key);

double asDouble(const Json& value, const char* key);
bool asBool(const Json& value, const char* key);
std::int64_t asInt64(const Json& value, const char* key);
QString asString(const Json& value, const char* key);
QUuid asUuid(const Json& value, const char* key);

inline double requireDouble(const Json& o, const char* k) { return asDouble(require(o, k), k); }
inline bool requireBool(const Json& o, const char* k) { return asBool(require(o, k), k); }
inline std::int64_t requireInt64(const Json& o, const char* k) { return asInt64(require(o, k), k); }
inline QString requireString(const Json& o, const char* k) { return asString(require(o, k), k); }
inline QUuid requireUuid(const Json& o, const char* k) { return asUuid(require(o, k), k); }
std::optional<QUuid> optionalUuid(const Json& o, const char* k);

inline std::string uuidString(const QUuid& id) { return uuidText(id).toStdString(); }

template <typename E>
Json encodeEnum(E value) {
    return toRaw(value).toStdString();
}

template <typename E>
E decodeEnum(const Json& value, const char* key) {
    const QString raw = asString(value, key);
    if (auto e = fromRaw<E>(raw)) return *e;
    throw DecodeError(std::string("\"") + key + "\": no case named \"" + raw.toStdString() + "\"");
}

} // namespace coding
} // namespace kalmo
