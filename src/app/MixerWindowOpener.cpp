/*
 * Passes show() on to a window controller borrowed by reference, which must outlive it.
 */
#include "app/MixerWindowOpener.h"

#include "ui/audio/MixerWindowController.h"

namespace kalmo {

void MixerWindowOpener::show() { controller_.show(); }

} // namespace kalmo
