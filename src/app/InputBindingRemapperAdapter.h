#pragma once

#include "ui/strip/InputBindingRemapper.h"

#include <QPointer>

namespace kalmo {

class MIDIReceiver;

// Moves the MIDI receiver's bindings of a replaced input to its successor. Holds the
// receiver weakly. Main thread.
class InputBindingRemapperAdapter final : public InputBindingRemapper {
public:
    explicit InputBindingRemapperAdapter(MIDIReceiver& receiver);
    void remapInputBindings(const QUuid& oldID, const QUuid& newID) override;

private:
    QPointer<MIDIReceiver> receiver_;
};

} // namespace kalmo
