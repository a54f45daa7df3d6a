#pragma once

#include "core/Log.h"

namespace kalmo {

// The log category of MIDI control, "kalmo.MIDIReceiver".
inline const QLoggingCategory& midiLog() {
    static const QLoggingCategory& category = logCategory("MIDIReceiver");
    return category;
}

} // namespace kalmo
