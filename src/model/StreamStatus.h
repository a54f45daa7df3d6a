#pragma once

#include <QString>

namespace kalmo {

// Where the RTMP stream stands. An error carries the text the operator sees.
struct StreamStatus {
    enum class State { idle, connecting, live, error };
    State state = State::idle;
    QString errorMessage;
    // Connecting: the start still waits for the keyring to give the stream key (its
    // owner may be asked for the keyring's password first).
    bool waitsForKeyring = false;

    bool operator==(const StreamStatus&) const = default;
};

} // namespace kalmo
