#pragma once

#include <QString>
#include <array>
#include <optional>
#include <vector>

namespace kalmo {

// One case of a choice: its value, its raw text (also its stored form) and its label
// (empty where the choice has no labels).
template <typename E>
struct EnumEntry {
    E value;
    const char* raw;
    const char* label;
};

// Specialised per choice: `entries` in declaration order, and whether the choice is
// listed (offers all its cases) and has labels.
template <typename E>
struct EnumInfo;

template <typename E>
QString toRaw(E value) {
    for (const auto& e : EnumInfo<E>::entries)
        if (e.value == value) return QString::fromLatin1(e.raw);
    return {};
}

// Exactly the raw texts: case-sensitive, nothing trimmed; any other text is absent.
template <typename E>
std::optional<E> fromRaw(const QString& raw) {
    for (const auto& e : EnumInfo<E>::entries)
        if (raw == QLatin1String(e.raw)) return e.value;
    return std::nullopt;
}

template <typename E>
QString labelOf(E value) {
    static_assert(EnumInfo<E>::hasLabel, "this choice has no labels");
    for (const auto& e : EnumInfo<E>::entries)
        if (e.value == value) return QString::fromUtf8(e.label);
    return {};
}

// Every case in declaration order, the order pickers and menus show.
template <typename E>
std::vector<E> allCases() {
    static_assert(EnumInfo<E>::listed, "this choice is not listed");
    std::vector<E> out;
    for (const auto& e : EnumInfo<E>::entries) out.push_back(e.value);
    return out;
}

// The id that list views use to tell rows apart: the raw value.
template <typename E>
QString idOf(E value) {
    static_assert(EnumInfo<E>::listed, "this choice is not identified");
    return toRaw(value);
}

} // namespace kalmo
