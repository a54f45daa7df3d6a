/*
 * Turns a trigger's kind into text through the enum table and reads it back by plain comparison.
 */
#include "midi/MIDITrigger.h"

namespace kalmo {

QString MIDITrigger::kindText(Kind kind) { return toRaw(kind); }

MIDITrigger::Kind MIDITrigger::kindFromText(const QString& text) {
    if (text == QLatin1String("noteOn")) return Kind::noteOn;
    if (text == QLatin1String("noteOff")) return Kind::noteOff;
    return Kind::controlChange;
}

} // namespace kalmo
