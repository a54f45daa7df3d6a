#pragma once

#include "render/OutputFrameRenderer.h"

#include <memory>

namespace kalmo {

class SyncTestPattern;

// The network outputs' pictures from the compositor: each output's bus, composed on the
// main thread and rasterised on the output's render queue. The sync-test bus shows the
// pattern it is given (held weakly; black without one).
class BusFrameRenderer final : public OutputFrameRenderer {
public:
    explicit BusFrameRenderer(std::weak_ptr<const SyncTestPattern> syncTest = {}) : syncTest_(std::move(syncTest)) {}

    OutputRenderSize outputRenderSize(int output, const MixerState& mixer) const override;
    Rasterizer renderBusForOutput(int output, const MixerState& mixer, OutputRenderSize size) override;
    std::string pictureKey(int output, const MixerState& mixer) const override;

private:
    std::weak_ptr<const SyncTestPattern> syncTest_;
};

} // namespace kalmo
