/*
 * Adapts the free functions of BusImages to the OutputFrameRenderer interface and wraps the
 * composed image in a callable that makes its pixels later.
 */
#include "render/BusFrameRenderer.h"

#include "render/BusImages.h"
#include "render/PixelBuffers.h"

namespace kalmo {

OutputRenderSize BusFrameRenderer::outputRenderSize(int output, const MixerState& mixer) const {
    // The kalmo:: prefix is needed: the member of the same name hides the free function here.
    const RenderSize size = kalmo::outputRenderSize(output, mixer);
    return OutputRenderSize{size.width, size.height};
}

std::string BusFrameRenderer::pictureKey(int output, const MixerState& mixer) const {
    return busPictureKey(output, mixer);
}

OutputFrameRenderer::Rasterizer BusFrameRenderer::renderBusForOutput(int output, const MixerState& mixer,
                                                                     OutputRenderSize size) {
    auto image = kalmo::renderBusForOutput(output, mixer, RenderSize{size.width, size.height});
    // A bus with nothing to show yields an empty Rasterizer, not one that renders black.
    if (!image) return {};
    // The recipe holds the frames it was built from, not the mixer state.
    return [image = std::move(*image), size] {
        return renderToPixelBuffer(image, size.width, size.height);
    };
}

} // namespace kalmo
