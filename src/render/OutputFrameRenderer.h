#pragma once

#include "core/Frame.h"

#include <functional>
#include <string>

namespace kalmo {

class MixerState;

struct OutputRenderSize {
    int width = 0;
    int height = 0;
    bool operator==(const OutputRenderSize&) const = default;
};

// The picture of a numbered output (1 to 5) for the network: its bus at the output's
// render size. The compositor implements it.
class OutputFrameRenderer {
public:
    // Turns a composed picture into pixels; runs on the output's render queue, so it
    // must not read the mixer state (the composition takes what it needs).
    using Rasterizer = std::function<FramePtr()>;

    virtual ~OutputFrameRenderer() = default;
    // Main thread.
    virtual OutputRenderSize outputRenderSize(int output, const MixerState& mixer) const = 0;
    // Main thread: composes the output's bus; empty when the bus has no picture now.
    virtual Rasterizer renderBusForOutput(int output, const MixerState& mixer, OutputRenderSize size) = 0;
    // Main thread: what the output's bus shows now, as a name that two outputs (or the
    // recording and the stream, which name Program "program") showing the same picture
    // share, so it is composed once for all of them. By default every output has its own.
    virtual std::string pictureKey(int output, const MixerState&) const { return "output " + std::to_string(output); }
};

} // namespace kalmo
