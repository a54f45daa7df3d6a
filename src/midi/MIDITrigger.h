#pragma once

#include "model/EnumText.h"

#include <QString>
#include <compare>

namespace kalmo {

// What a MIDI control sends, as far as a binding cares: the kind of message, its
// channel (0-15, the low four bits of the status byte; controllers label 0 as 1) and
// the note or controller number.
struct MIDITrigger {
    enum class Kind { noteOn, noteOff, controlChange };

    Kind kind = Kind::noteOn;
    int channel = 0;
    int number = 0;

    bool operator==(const MIDITrigger&) const = default;
    auto operator<=>(const MIDITrigger&) const = default;

    // "noteOn", "noteOff" or "controlChange": what the log prints and a show file stores.
    static QString kindText(Kind kind);
    // The stored text read back: "noteOn" and "noteOff" are theirs, any other text
    // (an empty one too) is a control change.
    static Kind kindFromText(const QString& text);
};

template <>
struct EnumInfo<MIDITrigger::Kind> {
    static constexpr bool listed = true;
    static constexpr bool hasLabel = false;
    static constexpr std::array<EnumEntry<MIDITrigger::Kind>, 3> entries{{
        {MIDITrigger::Kind::noteOn, "noteOn", ""},
        {MIDITrigger::Kind::noteOff, "noteOff", ""},
        {MIDITrigger::Kind::controlChange, "controlChange", ""},
    }};
};

} // namespace kalmo
