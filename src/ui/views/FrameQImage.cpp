/*
 * Wraps a frame's pixels in a QImage whose cleanup function deletes a heap-held FramePtr, so the
 * pixels outlive each copy sharing them.
 */
#include "ui/views/FrameQImage.h"

namespace kalmo {

QImage imageOverFrame(const FramePtr& frame) {
    if (!frame || frame->format() != PixelFormat::BGRA) return {};
    auto* holder = new FramePtr(frame);
    return QImage(frame->data(), frame->width(), frame->height(), frame->stride(),
                  QImage::Format_ARGB32_Premultiplied, [](void* info) { delete static_cast<FramePtr*>(info); },
                  holder);
}

} // namespace kalmo
