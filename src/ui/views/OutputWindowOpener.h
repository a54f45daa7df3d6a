#pragma once

#include "core/Scheduler.h"
#include "ui/views/OutputSurface.h"

namespace kalmo {

class MixerState;
class OutputOverlayViews;
class OutputPictureSource;

// Makes the real output windows: a frameless window on the display holding the
// output's content view. Everything handed in must outlive the windows.
class OutputWindowOpener : public OutputWindowFactory {
public:
    OutputWindowOpener(MixerState& mixer, OutputPictureSource& pictures, Scheduler* scheduler,
                       OutputOverlayViews* overlays);
    std::unique_ptr<OutputSurface> openOutputWindow(qint64 output, const DisplayInfo& display) override;

private:
    MixerState& mixer_;
    OutputPictureSource& pictures_;
    Scheduler* scheduler_;
    OutputOverlayViews* overlays_;
};

} // namespace kalmo
