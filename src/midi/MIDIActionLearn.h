#pragma once

#include "midi/MIDIAction.h"
#include "midi/MIDIReceiver.h"

#include <QPointer>
#include <functional>
#include <memory>

namespace kalmo {

// A learn button for one action in a window of its own (the music window's Start):
// whether the action is learning, bound or neither, the trigger it is bound to, the
// shared click rule, and a change observation. Holds the receiver weakly; once it is
// gone the action reads unbound and clicks do nothing. Main thread.
class MIDIActionLearn {
public:
    enum class State { unbound, learning, bound };

    MIDIActionLearn(MIDIReceiver& receiver, MIDIAction action);

    MIDIAction action() const { return action_; }
    State state() const;
    OptionalMIDITrigger boundTrigger() const;
    // Learning stops; else the binding goes; else learning starts (in place of any other).
    void click();
    // Calls `onChange` after every change of the receiver's learning or bindings, for as
    // long as the returned token is held.
    std::shared_ptr<void> observe(std::function<void()> onChange);

private:
    QPointer<MIDIReceiver> receiver_;
    MIDIAction action_;
};

} // namespace kalmo
