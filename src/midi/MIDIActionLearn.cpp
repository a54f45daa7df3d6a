/*
 * Ties one action to the receiver's learn logic: each call builds the action's learn target and
 * asks or taps the receiver, so no learning state is kept here and the answers follow the
 * receiver's own tables.
 */
#include "midi/MIDIActionLearn.h"

namespace kalmo {

MIDIActionLearn::MIDIActionLearn(MIDIReceiver& receiver, MIDIAction action)
    : receiver_(&receiver), action_(action) {}

MIDIActionLearn::State MIDIActionLearn::state() const {
    if (!receiver_) return State::unbound;
    const MIDILearnTarget target = MIDILearnTarget::action(action_);
    if (receiver_->isLearning(target)) return State::learning;
    return receiver_->binding(target) ? State::bound : State::unbound;
}

OptionalMIDITrigger MIDIActionLearn::boundTrigger() const {
    return receiver_ ? receiver_->binding(MIDILearnTarget::action(action_)) : std::nullopt;
}

void MIDIActionLearn::click() {
    if (receiver_) receiver_->tap(MIDILearnTarget::action(action_));
}

std::shared_ptr<void> MIDIActionLearn::observe(std::function<void()> onChange) {
    if (!receiver_) return nullptr;
    auto connection = std::make_shared<QMetaObject::Connection>(
        QObject::connect(receiver_.data(), &MIDIReceiver::changed, receiver_.data(), std::move(onChange)));
    // The int only gives the shared_ptr something to own; releasing the last copy runs the
    // deleter, which ends the connection.
    return std::shared_ptr<void>(new int(0), [connection](int* p) {
        QObject::disconnect(*connection);
        delete p;
    });
}

} // namespace kalmo
