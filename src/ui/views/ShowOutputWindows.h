#pragma once

#include "core/Scheduler.h"
#include "ui/views/OutputWindowOpener.h"
#include "ui/views/ShowOutputPictures.h"
#include "ui/views/ShowOverlayViews.h"

namespace kalmo {

class CountdownTimerManager;
class MixerState;
class OutputWindowController;

// Everything the output windows of the running show are made from: each output's
// picture, the borrowed views (countdown readout, multiviewer, sync-test pattern) and
// the maker of the windows. Create it once after the mixer and the countdown, hand it
// to the output window controller with attach(), and keep it for as long as the
// controller has windows.
class ShowOutputWindows {
public:
    ShowOutputWindows(MixerState& mixer, Scheduler& scheduler, CountdownTimerManager* countdown,
                      MultiviewerFactory multiviewer = {});

    // Makes `controller` open its windows with this content.
    void attach(OutputWindowController& controller);

    OutputWindowFactory& windowFactory() { return opener_; }
    ShowOutputPictures& pictures() { return pictures_; }
    ShowOverlayViews& overlays() { return overlays_; }

private:
    ShowOutputPictures pictures_;
    ShowOverlayViews overlays_;
    OutputWindowOpener opener_;
};

} // namespace kalmo
