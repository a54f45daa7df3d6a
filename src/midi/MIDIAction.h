#pragma once

#include "model/EnumText.h"

namespace kalmo {

// The one-shot commands a MIDI control can be bound to; the raw value is the case
// name, which is also what a show file stores.
enum class MIDIAction {
    cut,
    fade,
    record,
    ptzFocusNear,
    ptzFocusFar,
    ptzFocusAuto,
    ptzFocusManual,
    togglePIPMix,
    startMusic,
    startCountdownTimer,
    stopCountdownTimer,
};

template <>
struct EnumInfo<MIDIAction> {
    static constexpr bool listed = true;
    static constexpr bool hasLabel = false;
    static constexpr std::array<EnumEntry<MIDIAction>, 11> entries{{
        {MIDIAction::cut, "cut", ""},
        {MIDIAction::fade, "fade", ""},
        {MIDIAction::record, "record", ""},
        {MIDIAction::ptzFocusNear, "ptzFocusNear", ""},
        {MIDIAction::ptzFocusFar, "ptzFocusFar", ""},
        {MIDIAction::ptzFocusAuto, "ptzFocusAuto", ""},
        {MIDIAction::ptzFocusManual, "ptzFocusManual", ""},
        {MIDIAction::togglePIPMix, "togglePIPMix", ""},
        {MIDIAction::startMusic, "startMusic", ""},
        {MIDIAction::startCountdownTimer, "startCountdownTimer", ""},
        {MIDIAction::stopCountdownTimer, "stopCountdownTimer", ""},
    }};
};

} // namespace kalmo
