/*
 * Adapts a wide canvas view to the monitor picture interface, skipping an input the view already
 * has and doing nothing once the view is gone.
 */
#include "ui/main/CanvasMonitorPicture.h"

namespace kalmo {

CanvasMonitorPicture::CanvasMonitorPicture(MixerState& mixer, Scheduler& scheduler, bool crossfadeEnabled,
                                           QWidget* parent)
    : view_(new WideCanvasView(mixer, scheduler, nullptr, crossfadeEnabled, {}, parent)) {}

QWidget* CanvasMonitorPicture::widget() { return view_; }

void CanvasMonitorPicture::setInput(const InputRef& input) {
    if (view_ && input != view_->programInput()) view_->setProgramInput(input);
}

} // namespace kalmo
