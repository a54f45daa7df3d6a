#pragma once

#include <QSize>
#include <QtGlobal>
#include <functional>
#include <memory>

namespace kalmo {

class FrameProvider;

// Where an output window gets its picture: for a numbered output, the newest picture
// of the canvas that output shows (Program, Preview, a DSK bus or a routed input; the
// whole 32:9 canvas when the output shows one half of it). Main thread.
class OutputPictureSource {
public:
    virtual ~OutputPictureSource() = default;
    // Null when the output has nothing to show.
    virtual std::shared_ptr<const FrameProvider> outputPicture(qint64 output) = 0;
    // The window of `output` shows its canvas at `size` pixels: pictures are made at
    // that size, and `ready` is called on the main thread when a new one is there. An
    // empty size stops them. A source that makes its pictures on request ignores this.
    virtual void requestPictures(qint64 output, QSize size, std::function<void()> ready) {
        (void)output, (void)size, (void)ready;
    }
};

} // namespace kalmo
