#pragma once

#include "model/Coding.h"

#include <QString>
#include <cstdint>

namespace kalmo {

// One MIDI binding as a show file holds it: the kind as its text ("noteOn", "noteOff",
// "controlChange"), the channel and the note or controller number, all as written.
struct SavedMIDITrigger {
    QString kind;
    std::int64_t channel = 0;
    std::int64_t number = 0;

    bool operator==(const SavedMIDITrigger&) const = default;
};

void to_json(Json& j, const SavedMIDITrigger& t);
void from_json(const Json& j, SavedMIDITrigger& t);

} // namespace kalmo
