#pragma once

#include <QString>

namespace kalmo {

// Where the RTMP stream stands. An error carries the text the operator sees.
struct StreamStatus {
    enum class State { idle, connecting, live, error };
    State state = State::idle;
    QString errorMessage;

    bool operator==(const StreamStatus&) const = default;
};

} // namespace kalmo
