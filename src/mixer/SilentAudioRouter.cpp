#include "mixer/SilentAudioRouter.h"

namespace kalmo {

// The selected device never changes, so the observer is never called.
std::shared_ptr<void> SilentAudioRouter::observeSelectedOutputDevice(OutputDeviceObserver observer) {
    return std::make_shared<OutputDeviceObserver>(std::move(observer));
}

} // namespace kalmo
