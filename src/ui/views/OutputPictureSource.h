#pragma once

#include <QtGlobal>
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
};

} // namespace kalmo
