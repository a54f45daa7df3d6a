#pragma once

#include <functional>
#include <memory>

namespace kalmo {

// What the music window asks of the MIDI receiver: whether the next trigger is being
// learned for the music's Start, whether Start has a trigger bound, and starting,
// cancelling and removing those. Main thread.
class MusicMIDIBinding {
public:
    using ChangeObserver = std::function<void()>;

    virtual ~MusicMIDIBinding() = default;

    // The learning target is the music's Start.
    virtual bool isLearningStartMusic() const = 0;
    // A trigger is bound to the music's Start.
    virtual bool hasStartMusicBinding() const = 0;
    // The next trigger received is bound to the music's Start.
    virtual void learnStartMusic() = 0;
    // Nothing is being learned any more.
    virtual void cancelLearning() = 0;
    // Unbinds Start's trigger; nothing when it has none.
    virtual void clearStartMusicBinding() = 0;
    // Calls `observer` after every change of the learning target or of Start's binding,
    // for as long as the returned token is held.
    virtual std::shared_ptr<void> observeChanges(ChangeObserver observer) = 0;
};

} // namespace kalmo
