/*
 * Stores the newest frame and signals when its pointer differs from the held one; pixels are not
 * compared.
 */
#include "sources/NDIFrameBuffer.h"

namespace kalmo {

NDIFrameBuffer::NDIFrameBuffer(QObject* parent) : QObject(parent) {}

void NDIFrameBuffer::setPixelBuffer(FramePtr frame) {
    if (frame == pixelBuffer_) return;
    pixelBuffer_ = std::move(frame);
    Q_EMIT pixelBufferChanged(pixelBuffer_);
}

} // namespace kalmo
