/*
 * Ties the life of one receiver to the network input. Opening creates it and hands it the current
 * tally and quality; later changes go to it only while it exists.
 */
#include "sources/OMTStreamInput.h"

namespace kalmo {

OMTStreamInput::OMTStreamInput(const QString& name, const QString& omtAddress, Scheduler& scheduler,
                               AudioEngine* audioEngine, const QUuid& id)
    : NetworkStreamInput(id, name, scheduler, audioEngine), omtAddress_(omtAddress) {}

// Closed here because the base destructor could no longer reach this class's override.
OMTStreamInput::~OMTStreamInput() { closeReceiver(); }

bool OMTStreamInput::openReceiver(FrameCallback onFrame, AudioCallback onAudioFrame) {
    receiver_ = OMTReceiver::create(omtAddress_.toStdString(), std::move(onFrame), std::move(onAudioFrame));
    if (!receiver_) return false;
    // A new receiver knows nothing set before it existed, so both values are sent again on every
    // open.
    sendTally();
    if (auto* recv = receiver_->recvInstance()) recv->setSuggestedQuality(suggestedQuality_);
    return true;
}

void OMTStreamInput::closeReceiver() { receiver_.reset(); }

void OMTStreamInput::sendTally() {
    if (auto* recv = receiver_ ? receiver_->recvInstance() : nullptr)
        recv->setTally({tallyOnPreview() ? 1 : 0, tallyOnProgram() ? 1 : 0});
}

void OMTStreamInput::setSuggestedQuality(omt::Quality quality) {
    if (quality == suggestedQuality_) return;
    // Stored even without a receiver; openReceiver() sends it later.
    suggestedQuality_ = quality;
    if (auto* recv = receiver_ ? receiver_->recvInstance() : nullptr) recv->setSuggestedQuality(quality);
}

void OMTStreamInput::reserveReceivedPictures(std::size_t count) {
    if (receiver_) receiver_->reservePictures(count);
}

} // namespace kalmo
