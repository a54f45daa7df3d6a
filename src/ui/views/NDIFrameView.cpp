#include "ui/views/NDIFrameView.h"

#include "sources/NDIFrameBuffer.h"

namespace kalmo {

NDIFrameView::NDIFrameView(NDIFrameBuffer* frameBuffer, VideoGravity gravity, Scheduler* scheduler,
                           QWidget* parent)
    : FrameView(scheduler, parent), frameBuffer_(frameBuffer) {
    setGravity(gravity);
    if (!frameBuffer_) return;
    connect(frameBuffer_, &NDIFrameBuffer::pixelBufferChanged, this, [this](const FramePtr& frame) { show(frame); });
    show(frameBuffer_->pixelBuffer());
}

void NDIFrameView::show(const FramePtr& frame) {
    // No frame means the input stopped: what was shown last stays.
    if (frame) setFrame(frame);
}

} // namespace kalmo
