#pragma once

#include "sources/NDIFrameBuffer.h"
#include "ui/views/FrameView.h"

#include <QPointer>

namespace kalmo {

// The picture of an NDI or OMT input: it observes the input's frame buffer and shows
// every frame the input publishes, at once, with the gravity it is given. When the
// input stops receiving (the buffer is cleared) the last frame stays on screen.
class NDIFrameView : public FrameView {
    Q_OBJECT
public:
    // `scheduler` brings the scaled pictures back to the main thread (null: they are
    // made at the paint).
    NDIFrameView(NDIFrameBuffer* frameBuffer, VideoGravity gravity, Scheduler* scheduler, QWidget* parent = nullptr);

    NDIFrameBuffer* frameBuffer() const { return frameBuffer_; }

private:
    void show(const FramePtr& frame);

    QPointer<NDIFrameBuffer> frameBuffer_;
};

} // namespace kalmo
