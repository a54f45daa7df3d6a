/*
 * Connects a named source to the base class's frame and audio callbacks by owning one NDIReceiver
 * between openReceiver() and closeReceiver(). Tally and picture reservations pass through to that
 * receiver and do nothing while there is none.
 */
#include "sources/NDIStreamInput.h"

#include "sources/NDIInputManager.h"

namespace kalmo {

NDIStreamInput::NDIStreamInput(const QString& name, const QString& ndiSourceName, Scheduler& scheduler,
                               AudioEngine* audioEngine, const QUuid& id)
    : NetworkStreamInput(id, name, scheduler, audioEngine), ndiSourceName_(ndiSourceName) {}

// Closes here so that the thread is told to stop before any member or base part of this object is
// destroyed.
NDIStreamInput::~NDIStreamInput() { closeReceiver(); }

bool NDIStreamInput::openReceiver(FrameCallback onFrame, AudioCallback onAudioFrame) {
    const ndi::Bandwidth bandwidth = manager_ ? manager_->bandwidth() : ndi::Bandwidth::highest;
    receiver_ = NDIReceiver::create(ndiSourceName_.toStdString(), bandwidth, std::move(onFrame),
                                    std::move(onAudioFrame));
    if (!receiver_) return false;
    // A new receiver has not been told the current tally, so a reopened input sends it at once.
    sendTally();
    return true;
}

void NDIStreamInput::closeReceiver() {
    // Destroying the receiver cuts its waiting capture short and joins its thread.
    receiver_.reset();
}

void NDIStreamInput::sendTally() {
    if (auto* recv = receiver_ ? receiver_->recvInstance() : nullptr)
        recv->setTally({tallyOnProgram(), tallyOnPreview()});
}

void NDIStreamInput::reserveReceivedPictures(std::size_t count) {
    if (receiver_) receiver_->reservePictures(count);
}

} // namespace kalmo
