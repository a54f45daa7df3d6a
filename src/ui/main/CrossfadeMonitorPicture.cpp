/*
 * Shows a monitor's input through the cross-fading input view, handing over a new input only when
 * it differs from the present one.
 */
#include "ui/main/CrossfadeMonitorPicture.h"

namespace kalmo {

CrossfadeMonitorPicture::CrossfadeMonitorPicture(MixerState& mixer, Scheduler& scheduler, bool crossfadeEnabled,
                                                 QWidget* parent)
    : view_(new CrossfadeInputView(mixer, scheduler, nullptr, crossfadeEnabled, parent)) {}

QWidget* CrossfadeMonitorPicture::widget() { return view_; }

void CrossfadeMonitorPicture::setInput(const InputRef& input) {
    // The pointer reads null after Qt deletes the view.
    if (view_ && input != view_->input()) view_->setInput(input);
}

} // namespace kalmo
