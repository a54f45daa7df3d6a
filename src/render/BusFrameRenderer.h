#pragma once

#include "render/OutputFrameRenderer.h"

#include <memory>

namespace kalmo {

// The network outputs' pictures from the compositor: each output's bus, composed on the
// main thread and rasterised on the output's render queue.
class BusFrameRenderer final : public OutputFrameRenderer {
public:

    OutputRenderSize outputRenderSize(int output, const MixerState& mixer) const override;
    Rasterizer renderBusForOutput(int output, const MixerState& mixer, OutputRenderSize size) override;
    std::string pictureKey(int output, const MixerState& mixer) const override;
};

} // namespace kalmo
