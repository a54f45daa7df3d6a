#pragma once

#include "core/Frame.h"

#include <QObject>

namespace kalmo {

// The newest frame of a network input, published to the views that show it. Written
// and observed on the main thread: the input sets each new frame, and no frame when it
// stops receiving.
class NDIFrameBuffer : public QObject {
    Q_OBJECT
public:
    explicit NDIFrameBuffer(QObject* parent = nullptr);

    FramePtr pixelBuffer() const { return pixelBuffer_; }
    // Emits pixelBufferChanged after storing, for every new frame; setting no frame
    // when there is none changes nothing.
    void setPixelBuffer(FramePtr frame);

Q_SIGNALS:
    void pixelBufferChanged(kalmo::FramePtr frame);

private:
    FramePtr pixelBuffer_;
};

} // namespace kalmo
