/*
 * Places and builds the pictures of picture-in-picture boxes, and the cropped picture of an input
 * for its own recording. For a box, pipImage() takes the input's current frame, keys or crops it,
 * fits it to the box, applies the slot's crop and lays the border on last, so the crop never cuts
 * the border.
 */
#include "render/PipGeometry.h"

#include "render/ChromaKey.h"
#include "render/FrameGeometry.h"
#include "render/PipBorder.h"

#include <algorithm>

namespace kalmo {

ImageRect pipBoxRect(const PictureInPictureConfig& slot, double W, double H) {
    const double pw = slot.width * W, ph = slot.height * H;
    // On a canvas 1920 wide, a width of 0.25 around a centre at 0.75 is 480 pixels starting at
    // 1440 - 240 = 1200.
    return ImageRect{slot.centerX * W - pw / 2, slot.centerY * H - ph / 2, pw, ph};
}

Image applyPipCrop(const Image& content, const PictureInPictureConfig& slot, double pw, double ph) {
    // The floor keeps the divisions below finite when opposite crops meet or cross.
    const double spanX = std::max(0.01, 1 - slot.cropLeft - slot.cropRight);
    const double spanY = std::max(0.01, 1 - slot.cropTop - slot.cropBottom);
    const double sw = pw / spanX, sh = ph / spanY;
    // Scales by 1 / span, then shifts the kept part onto the box. With pw = 400 and only cropLeft
    // = 0.2, the span is 0.8, sw is 500 and the shift is -50 - 50 = -100: x = 80 lands on 0 and x
    // = 400 stays at 400.
    const Affine map{1 / spanX,
                     0,
                     0,
                     1 / spanY,
                     (pw - sw) / 2 - (slot.cropLeft - slot.cropRight) * sw / 2,
                     (ph - sh) / 2 - (slot.cropTop - slot.cropBottom) * sh / 2};
    // Cropping to the kept part first keeps the enlarged edges from blending with what
    // the crop removed; a part thinner than a pixel is sampled as it lies.
    const ImageRect box{0, 0, pw, ph};
    const ImageRect kept = map.inverted().mapRect(box);
    const Image source = kept.width >= 1 && kept.height >= 1 ? content.cropped(kept) : content;
    return source.transformed(map).cropped(box);
}

std::optional<Image> pipImage(const PictureInPictureConfig& slot, const AnyInputSource& input,
                              const InputCrop& inputCrop, std::optional<ThumbnailAspectMode> aspectMode, double pw,
                              double ph) {
    if (!(pw > 0) || !(ph > 0)) return std::nullopt;
    FramePtr frame = currentFrame(input);
    if (!frame) return std::nullopt;
    Image content;
    if (slot.keying.isEnabled) {
        const Image keyed = applyChromaKey(Image::fromFrame(std::move(frame)), slot.keying);
        content = fit(keyed, ThumbnailAspectMode::stretch, pw, ph);
    } else {
        content = fit(applyInputCrop(Image::fromFrame(std::move(frame)), inputCrop),
                      aspectMode.value_or(defaultAspectMode), pw, ph);
    }
    Image box = applyPipCrop(content, slot, pw, ph);
    // A box that rounds to less than one pixel, such as 0.4, gets no border but is still returned.
    if (slot.showBorder)
        if (auto border = pipBorderImage(pw, ph)) box = border->over(box);
    return box;
}

IsoPicture isoImage(const AnyInputSource& input, const InputCrop& inputCrop) {
    if (!inputCrop.isAdjusted()) return {};
    FramePtr frame = currentFrame(input);
    if (!frame) return {};
    const int w = frame->width(), h = frame->height();
    if (w <= 0 || h <= 0) return {};
    // The frame is copied into the image rather than moved, because the result also keeps it as
    // its source.
    return IsoPicture{aspectFit(applyInputCrop(Image::fromFrame(frame), inputCrop), w, h), w, h, frame, inputCrop};
}

} // namespace kalmo
