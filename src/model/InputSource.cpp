/*
 * Holds the state common to all inputs: setters ignore an unchanged value and otherwise store
 * first and signal second, while a counted hold turns the first join into start() and the last
 * leave into stop().
 */
#include "model/InputSource.h"

namespace kalmo {

// A null id is replaced by a random one.
InputSource::InputSource(const QUuid& id, const QString& name, bool isAvailable)
    : id_(id.isNull() ? QUuid::createUuid() : id), name_(name), isAvailable_(isAvailable) {}

InputSource::~InputSource() = default;

void InputSource::setName(const QString& name) {
    if (name == name_) return;
    name_ = name;
    emit nameChanged(name_);
    emit changed();
}

void InputSource::setMuted(bool muted) {
    if (muted == isMuted_) return;
    isMuted_ = muted;
    emit isMutedChanged(isMuted_);
    emit changed();
}

void InputSource::joinShow() {
    if (showCount_++ == 0) start();
}

void InputSource::leaveShow() {
    // A surplus leave is ignored, so the count never goes negative.
    if (showCount_ == 0) return;
    if (--showCount_ == 0) stop();
}

void InputSource::setAvailable(bool available) {
    if (available == isAvailable_) return;
    isAvailable_ = available;
    emit isAvailableChanged(isAvailable_);
    emit changed();
}

} // namespace kalmo
