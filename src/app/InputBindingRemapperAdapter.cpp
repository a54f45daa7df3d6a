/*
 * Passes each remap call straight on to the MIDI receiver.
 */
#include "app/InputBindingRemapperAdapter.h"

#include "midi/MIDIReceiver.h"

namespace kalmo {

InputBindingRemapperAdapter::InputBindingRemapperAdapter(MIDIReceiver& receiver) : receiver_(&receiver) {}

void InputBindingRemapperAdapter::remapInputBindings(const QUuid& oldID, const QUuid& newID) {
    // Null once the receiver is destroyed; the remap then does nothing.
    if (receiver_) receiver_->remapInputBindings(oldID, newID);
}

} // namespace kalmo
