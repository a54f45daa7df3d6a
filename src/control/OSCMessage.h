#pragma once

#include <QString>
#include <optional>

namespace kalmo {

// One OSC message as the control surface reads it: the address and, when the first
// argument is an int32 or float32 held in full, its value.
struct OSCMessage {
    QString address;
    std::optional<double> value;
    // The message's only argument is a zero (int32 or int64 0, float or double 0.0 or
    // -0.0) or False: how a controller's button says that it came up.
    bool isRelease = false;

    bool operator==(const OSCMessage& o) const {
        // NaN arguments come through unchanged; two NaN values count as the same reading.
        const bool sameValue = value.has_value() == o.value.has_value() &&
                               (!value || *value == *o.value || (*value != *value && *o.value != *o.value));
        return address == o.address && sameValue && isRelease == o.isRelease;
    }
};

} // namespace kalmo
