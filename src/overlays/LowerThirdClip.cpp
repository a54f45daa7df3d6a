/*
 * Ties an input to the slot it is to play in, under the input's own id, and signals each slot
 * write, changed or not.
 */
#include "overlays/LowerThirdClip.h"

#include "sources/MediaFileInput.h"

namespace kalmo {

// id_ is declared before mediaInput_, so the id is read before the pointer is moved from;
// mediaInput must not be null.
LowerThirdClip::LowerThirdClip(std::shared_ptr<MediaFileInput> mediaInput, qint64 targetPIPSlot)
    : id_(mediaInput->id()), mediaInput_(std::move(mediaInput)), targetPIPSlot_(targetPIPSlot) {}

LowerThirdClip::~LowerThirdClip() = default;

void LowerThirdClip::setTargetPIPSlot(qint64 slot) {
    targetPIPSlot_ = slot;
    emit targetPIPSlotChanged(slot);
}

} // namespace kalmo
