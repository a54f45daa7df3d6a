#pragma once

#include "midi/MIDIAction.h"
#include "midi/MIDITrigger.h"

#include <QUuid>
#include <QtGlobal>
#include <map>

namespace kalmo {

// The binding tables of MIDI control, each from what is driven to the trigger that
// drives it.
using MIDIInputBindings = std::map<QUuid, MIDITrigger>;      // input or scene id
using MIDIActionBindings = std::map<MIDIAction, MIDITrigger>;
using MIDIIndexedBindings = std::map<qint64, MIDITrigger>;   // position, slot or preset index

} // namespace kalmo
