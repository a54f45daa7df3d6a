/*
 * Turns one JSON line into an Update, or into nothing if any of the four members is missing or is
 * not an integer in range.
 */
#include "cameras/DrovikPTZProtocol.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace kalmo::DrovikPTZProtocol {

namespace {
std::optional<std::int64_t> integerMember(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        // A larger unsigned value would turn negative in the conversion: 9223372036854775808 is
        // refused, 9223372036854775807 passes.
        if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return std::int64_t(u);
    }
    // Reached by negative numbers, which the parser stores as signed. A value such as 24.0 is a
    // float and is refused.
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return std::nullopt;
}
} // namespace

std::optional<Update> decode(const QByteArray& line) {
    // With exceptions turned off, malformed text yields a discarded value, which the object check
    // below rejects.
    const auto object = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
    if (!object.is_object()) return std::nullopt;
    const auto v = integerMember(object, "v");
    const auto pan = integerMember(object, "panSpeed");
    const auto tilt = integerMember(object, "tiltSpeed");
    const auto zoom = integerMember(object, "zoomSpeed");
    if (!v || !pan || !tilt || !zoom) return std::nullopt;
    return Update{*v, *pan, *tilt, *zoom};
}

} // namespace kalmo::DrovikPTZProtocol
