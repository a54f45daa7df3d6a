/*
 * Takes an input's newest frame, trims it, and scales and centres it in a W x H target.
 * inputImage() is the whole path: currentFrame(), applyInputCrop(), then fit(), which gets the
 * placed size from fittedRect() and leaves the drawing recipe to scaleAndCenter(). The mixer
 * overload only looks up the crop and aspect mode first, then joins the same path.
 */
#include "render/FrameGeometry.h"

#include "mixer/MixerState.h"
#include "model/FrameProvider.h"

#include <cmath>

namespace kalmo {

namespace {
bool positive(double v) { return std::isfinite(v) && v > 0; }
// fit() divides by the extent's width and height, so zero, infinite and NaN sizes must be turned
// away before it.
bool fittable(const Image& image, double W, double H) {
    const ImageRect e = image.extent();
    return positive(e.width) && positive(e.height) && positive(W) && positive(H);
}
} // namespace

FramePtr currentFrame(const AnyInputSource& input) {
    // Inputs that are not a FrameProvider fail the cast and give null, the same answer as a
    // provider without a frame.
    const auto* provider = dynamic_cast<const FrameProvider*>(input.base().get());
    return provider ? provider->currentFrame() : nullptr;
}

Image applyInputCrop(const Image& image, const InputCrop& crop) {
    if (crop.left == 0 && crop.right == 0 && crop.top == 0 && crop.bottom == 0) return image;
    const ImageRect e = image.extent();
    // An infinite extent has no edges to take fractions of. The negated comparisons also catch
    // NaN.
    if (!(e.width > 0) || !(e.height > 0) || e.isInfinite()) return image;
    const ImageRect r{e.x + e.width * crop.left, e.y + e.height * crop.top,
                 e.width - e.width * crop.left - e.width * crop.right,
                 e.height - e.height * crop.top - e.height * crop.bottom};
    if (!(r.width > 0) || !(r.height > 0)) return image;
    return image.cropped(r);
}

// The shift cancels the scaled origin, then centres. An extent starting at x = 100, 1920 wide,
// scaled by 0.5 into W = 1280 gives x = 50 and w = 960, so the shift is 160 - 50 = 110 and the
// left edge lands on 160.
Image scaleAndCenter(const Image& image, double sx, double sy, double W, double H) {
    const ImageRect e = image.extent();
    const double x = e.x * sx, y = e.y * sy, w = e.width * sx, h = e.height * sy;
    const Affine map{sx, 0, 0, sy, (W - w) / 2 - x, (H - h) / 2 - y};
    return image.transformed(map).cropped(ImageRect{0, 0, W, H});
}

Image fit(const Image& image, ThumbnailAspectMode mode, double W, double H) {
    if (!fittable(image, W, H)) return image;
    const ImageRect e = image.extent();
    const FitRect placed = fittedRect(mode, e.width, e.height, W, H);
    return scaleAndCenter(image, placed.width / e.width, placed.height / e.height, W, H);
}

Image aspectFit(const Image& image, double W, double H) { return fit(image, ThumbnailAspectMode::original, W, H); }

Image aspectFill(const Image& image, double W, double H) { return fit(image, ThumbnailAspectMode::crop, W, H); }

std::optional<Image> inputImage(const AnyInputSource* input, const InputCrop& crop,
                                std::optional<ThumbnailAspectMode> mode, double W, double H) {
    if (!input) return std::nullopt;
    FramePtr frame = currentFrame(*input);
    if (!frame) return std::nullopt;
    // Cropping comes first so that the fit works with the trimmed shape: 0.125 off the left and
    // right of 1920 x 1080 is fitted as 1440 x 1080.
    const Image cropped = applyInputCrop(Image::fromFrame(std::move(frame)), crop);
    return fit(cropped, mode.value_or(defaultAspectMode), W, H);
}

InputCrop inputCropOf(const MixerState& mixer, const QUuid& inputID) {
    const auto it = mixer.inputCrops().find(inputID);
    return it == mixer.inputCrops().end() ? InputCrop{} : it->second;
}

std::optional<ThumbnailAspectMode> aspectModeOf(const MixerState& mixer, const QUuid& inputID) {
    const auto it = mixer.thumbnailAspectModes().find(inputID);
    if (it == mixer.thumbnailAspectModes().end()) return std::nullopt;
    return it->second;
}

std::optional<Image> inputImage(const AnyInputSource* input, const MixerState& mixer, double W, double H) {
    if (!input) return std::nullopt;
    return inputImage(input, inputCropOf(mixer, input->id()), aspectModeOf(mixer, input->id()), W, H);
}

} // namespace kalmo
