/*
 * Shows an input's frames by handing its provider side to a frame view that keeps the picture's
 * aspect ratio.
 */
#include "ui/main/FrameViewMonitorPicture.h"

#include "model/FrameProvider.h"
#include "ui/views/FrameView.h"

namespace kalmo {

FrameViewMonitorPicture::FrameViewMonitorPicture(Scheduler* scheduler, QWidget* parent)
    : view_(new FrameView(scheduler, parent)) {
    view_->setGravity(VideoGravity::resizeAspect);
}

QWidget* FrameViewMonitorPicture::widget() { return view_; }

void FrameViewMonitorPicture::setInput(const InputRef& input) {
    if (!view_) return;
    std::shared_ptr<const FrameProvider> provider;
    // A null input, or one whose base is no frame provider, leaves the provider null.
    if (input) provider = std::dynamic_pointer_cast<const FrameProvider>(input->base());
    view_->setProvider(provider);
}

} // namespace kalmo
