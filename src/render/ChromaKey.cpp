/*
 * Keys a picture and, given a background and a light wrap, tints the keyed result with the blurred
 * background.
 */
#include "render/ChromaKey.h"

namespace kalmo {

Image applyChromaKey(const Image& image, const ChromaKeyConfig& config) { return image.chromaKeyed(config); }

Image applyLightWrap(const Image& source, const std::optional<Image>& background, const ChromaKeyConfig& config,
                     double blurRadius) {
    if (!config.isEnabled) return source;
    const Image keyed = applyChromaKey(source, config);
    if (!background || !(config.lightWrap > 0)) return keyed;
    // Clamping extends the edge pixels outwards, so the blur does not fade at the borders; the
    // crop brings the extent back to the keyed picture's.
    const Image blurred =
        background->clampedToExtent().gaussianBlurred(blurRadius).cropped(keyed.extent());
    return keyed.lightWrapped(blurred, config.lightWrap);
}

} // namespace kalmo
