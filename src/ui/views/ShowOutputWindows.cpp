/*
 * Wires pictures, overlays and opener together; the opener points at the other two, so it is
 * declared last and destroyed first.
 */
#include "ui/views/ShowOutputWindows.h"

#include "ui/views/OutputWindowController.h"

namespace kalmo {

ShowOutputWindows::ShowOutputWindows(MixerState& mixer, Scheduler& scheduler, CountdownTimerManager* countdown,
                                     MultiviewerFactory multiviewer)
    : pictures_(mixer, scheduler),
      overlays_(countdown, std::move(multiviewer)),
      opener_(mixer, pictures_, &scheduler, &overlays_) {}

void ShowOutputWindows::attach(OutputWindowController& controller) { controller.configure(&opener_); }

} // namespace kalmo
