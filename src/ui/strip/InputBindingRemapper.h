#pragma once

#include <QUuid>

namespace kalmo {

// Moves the remote-control bindings of one input to another (the MIDI receiver's
// Direct, Preview, DSK 1 and DSK 2 tables). Called after a source was replaced, so the
// pads that drove the old input drive the new one. Main thread.
class InputBindingRemapper {
public:
    virtual ~InputBindingRemapper() = default;
    virtual void remapInputBindings(const QUuid& oldID, const QUuid& newID) = 0;
};

} // namespace kalmo
