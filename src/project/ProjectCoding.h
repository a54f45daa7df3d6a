#pragma once

#include "model/Coding.h"

#include <QString>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace kalmo::projectcoding {

// Runs `decode` and puts `where` ("inputs[3]", "keying") in front of the message of any
// decoding error it throws, so an error names the whole path of the member:
// `inputs[3]: missing key "kind"`.
template <typename F>
auto within(const std::string& where, F&& decode) -> decltype(decode()) {
    try {
        return decode();
    } catch (const DecodeError& e) {
        throw DecodeError(where + ": " + e.what());
    }
}

std::optional<QString> optionalString(const Json& object, const char* key);
std::optional<bool> optionalBool(const Json& object, const char* key);
std::optional<double> optionalDouble(const Json& object, const char* key);

// Decodes one element of a list or map: a record through its from_json, or a plain value.
template <typename T>
T decodeElement(const Json& value, const char* key) {
    if constexpr (std::is_same_v<T, QString>)
        return coding::asString(value, key);
    else if constexpr (std::is_same_v<T, bool>)
        return coding::asBool(value, key);
    else if constexpr (std::is_same_v<T, double>)
        return coding::asDouble(value, key);
    else
        return value.get<T>();
}

// A JSON array, element by element; one bad element fails the whole.
template <typename T>
std::vector<T> decodeList(const Json& value, const char* key) {
    if (!value.is_array()) throw DecodeError(std::string("\"") + key + "\": expected an array");
    std::vector<T> out;
    out.reserve(value.size());
    std::size_t i = 0;
    for (const Json& element : value) {
        const std::string where = std::string(key) + "[" + std::to_string(i) + "]";
        out.push_back(within(where, [&] { return decodeElement<T>(element, where.c_str()); }));
        ++i;
    }
    return out;
}

// A JSON object read as a map from member name to value.
template <typename T>
std::map<QString, T> decodeMap(const Json& value, const char* key) {
    if (!value.is_object()) throw DecodeError(std::string("\"") + key + "\": expected an object");
    std::map<QString, T> out;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string where = std::string(key) + "[\"" + it.key() + "\"]";
        out[QString::fromStdString(it.key())] =
            within(where, [&] { return decodeElement<T>(it.value(), where.c_str()); });
    }
    return out;
}

// The member `key` of `object` as a list or map, absent when missing or null.
template <typename T>
std::optional<std::vector<T>> optionalList(const Json& object, const char* key) {
    if (const Json* v = coding::optional(object, key)) return decodeList<T>(*v, key);
    return std::nullopt;
}
template <typename T>
std::optional<std::map<QString, T>> optionalMap(const Json& object, const char* key) {
    if (const Json* v = coding::optional(object, key)) return decodeMap<T>(*v, key);
    return std::nullopt;
}

// Arrays of texts whose empty places are null.
std::vector<std::optional<QString>> decodeOptionalTexts(const Json& value, const char* key);
Json encodeOptionalTexts(const std::vector<std::optional<QString>>& texts);

template <typename T>
Json encodeElement(const T& value) {
    if constexpr (std::is_same_v<T, QString>)
        return value.toStdString();
    else
        return Json(value);
}

template <typename T>
Json encodeList(const std::vector<T>& list) {
    Json out = Json::array();
    for (const T& element : list) out.push_back(encodeElement(element));
    return out;
}

template <typename T>
Json encodeMap(const std::map<QString, T>& map) {
    Json out = Json::object();
    for (const auto& [name, value] : map) out[name.toStdString()] = encodeElement(value);
    return out;
}

// The first number in `value` that is not finite, as the path of its member; absent when
// every number is finite. Such a number has no JSON form.
std::optional<std::string> firstNonFiniteNumber(const Json& value);

} // namespace kalmo::projectcoding
