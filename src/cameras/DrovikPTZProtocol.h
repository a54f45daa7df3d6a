#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>

namespace kalmo::DrovikPTZProtocol {

// One speed line of the companion PTZ application: the highest pan, tilt and zoom
// speeds to use. Every member is required and must be an integer that fits 64 bits.
struct Update {
    std::int64_t v = 0;
    std::int64_t panSpeed = 0;
    std::int64_t tiltSpeed = 0;
    std::int64_t zoomSpeed = 0;
    bool operator==(const Update&) const = default;
};

// Decodes one line (without its line feed); absent when it is not a whole speed line.
// Members beyond the four are ignored.
std::optional<Update> decode(const QByteArray& line);

} // namespace kalmo::DrovikPTZProtocol
