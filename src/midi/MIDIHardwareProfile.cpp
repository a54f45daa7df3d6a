/*
 * Builds the panel's binding tables by arithmetic on the strip position, and lists the console
 * buttons and the fader as fixed triggers on channel 0.
 */
#include "midi/MIDIHardwareProfile.h"

namespace kalmo {

namespace {
using Kind = MIDITrigger::Kind;
constexpr int firstDirectNote = 67;
constexpr int firstPreviewNote = 80;

template <typename Make>
MIDIIndexedBindings byPosition(Make make) {
    MIDIIndexedBindings out;
    for (int p = 1; p <= MIDIHardwareProfile::positions; ++p) {
        // Positions count from 1, columns and channels from 0. Position 14 gives i = 13, so column
        // 1 on channel 1: Direct note 67 + 1 = 68 and Preview note 80 + 1 = 81.
        const int i = p - 1;
        out[p] = make(i % MIDIHardwareProfile::positionsPerChannel, i / MIDIHardwareProfile::positionsPerChannel);
    }
    return out;
}
} // namespace

const QString& MIDIHardwareProfile::name() {
    static const QString n = QStringLiteral("Tyst TY1500HD");
    return n;
}

MIDIIndexedBindings MIDIHardwareProfile::positionBindings() {
    return byPosition([](int column, int channel) {
        return MIDITrigger{Kind::noteOn, channel, firstDirectNote + column};
    });
}

MIDIIndexedBindings MIDIHardwareProfile::previewPositionBindings() {
    return byPosition([](int column, int channel) {
        // Column 1 is the second column, so positions 2 and 14 are the note-offs.
        return MIDITrigger{column == 1 ? Kind::noteOff : Kind::noteOn, channel, firstPreviewNote + column};
    });
}

std::vector<std::pair<MIDIAction, MIDITrigger>> MIDIHardwareProfile::actionBindings() {
    return {
        {MIDIAction::cut, {Kind::noteOn, 0, 97}},
        {MIDIAction::fade, {Kind::noteOn, 0, 98}},
        {MIDIAction::record, {Kind::noteOn, 0, 32}},
        {MIDIAction::togglePIPMix, {Kind::noteOn, 0, 93}},
    };
}

MIDITrigger MIDIHardwareProfile::faderBinding() { return {Kind::controlChange, 0, 14}; }

} // namespace kalmo
