#pragma once

#include "midi/MIDIBindingTables.h"

#include <QString>
#include <utility>
#include <vector>

namespace kalmo {

// The ready-made layout of one hardware control panel: 24 Direct (take) and 24
// Preview buttons by strip position (positions 1-12 on channel 0, 13-24 on channel 1),
// the Cut, Fade, Record and PIP Mix buttons and controller 14 as the transition fader.
struct MIDIHardwareProfile {
    static const QString& name();
    static constexpr int positions = 24;
    static constexpr int positionsPerChannel = 12;

    // Strip position -> the note of its Direct button (67-78).
    static MIDIIndexedBindings positionBindings();
    // Strip position -> the note of its Preview button (80-91); the panel's second
    // column sends its Preview press as a note-off.
    static MIDIIndexedBindings previewPositionBindings();
    // The console buttons, in the order they are written.
    static std::vector<std::pair<MIDIAction, MIDITrigger>> actionBindings();
    static MIDITrigger faderBinding();
};

} // namespace kalmo
