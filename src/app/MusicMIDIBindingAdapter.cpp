/*
 * Maps the music learn button's calls onto a MIDI receiver, with one constant target shared by the
 * queries, learn and clear. Nothing is cached, so callers query again whenever the observer runs.
 */
#include "app/MusicMIDIBindingAdapter.h"

#include "core/ConnectionToken.h"
#include "midi/MIDIReceiver.h"

namespace kalmo {

namespace {
const MIDILearnTarget startMusic = MIDILearnTarget::action(MIDIAction::startMusic);
} // namespace

MusicMIDIBindingAdapter::MusicMIDIBindingAdapter(MIDIReceiver& receiver) : receiver_(&receiver) {}

bool MusicMIDIBindingAdapter::isLearningStartMusic() const { return receiver_ && receiver_->isLearning(startMusic); }

bool MusicMIDIBindingAdapter::hasStartMusicBinding() const {
    return receiver_ && receiver_->binding(startMusic).has_value();
}

void MusicMIDIBindingAdapter::learnStartMusic() {
    if (receiver_) receiver_->setLearningTarget(startMusic);
}

// Clears the learning target without checking that it is startMusic, so a learn begun for another
// target ends too.
void MusicMIDIBindingAdapter::cancelLearning() {
    if (receiver_) receiver_->setLearningTarget(std::nullopt);
}

void MusicMIDIBindingAdapter::clearStartMusicBinding() {
    if (receiver_) receiver_->unbind(startMusic);
}

std::shared_ptr<void> MusicMIDIBindingAdapter::observeChanges(ChangeObserver observer) {
    if (!receiver_) return nullptr;
    MIDIReceiver* r = receiver_.data();
    // Both signals cover other targets and actions as well, so the observer may run when the music
    // binding is unchanged.
    return holdConnections({
        QObject::connect(r, &MIDIReceiver::learningTargetChanged, r, [observer] { observer(); }),
        QObject::connect(r, &MIDIReceiver::actionBindingsChanged, r, [observer] { observer(); }),
    });
}

} // namespace kalmo
