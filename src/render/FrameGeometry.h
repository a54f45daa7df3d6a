#pragma once

#include "model/AnyInputSource.h"
#include "model/InputCrop.h"
#include "model/ThumbnailAspectMode.h"
#include "render/Image.h"

#include <optional>

namespace kalmo {

class MixerState;

// Fetching an input's picture and fitting it to a frame. Sizes are in pixels; the
// target of every fit is the rectangle (0, 0, W, H).

// The input's newest frame (shared, not copied), or null for inputs without pictures
// and before the first frame.
FramePtr currentFrame(const AnyInputSource& input);

// Trims each edge by its fraction of the picture's extent. The cropped picture keeps
// its position (it is not moved to the origin). All zeros, an empty extent, or
// fractions that leave no positive width or height leave the picture as it is.
Image applyInputCrop(const Image& image, const InputCrop& crop);

// Scaled by (sx, sy) about the origin, centred in W x H and cut to it. Checks nothing.
Image scaleAndCenter(const Image& image, double sx, double sy, double W, double H);

// Scaled uniformly to fit inside (aspectFit) or to cover (aspectFill) W x H, centred
// and cut to it. A picture or target without area is returned unscaled and uncut.
Image aspectFit(const Image& image, double W, double H);
Image aspectFill(const Image& image, double W, double H);

// original and sixteenByNine fit, crop and fill fill, stretch scales each axis to the
// target (under the same guard).
Image fit(const Image& image, ThumbnailAspectMode mode, double W, double H);

// The input's newest frame, cropped, then fitted by `mode` (crop when none is set).
// None without an input or a frame.
std::optional<Image> inputImage(const AnyInputSource* input, const InputCrop& crop,
                                std::optional<ThumbnailAspectMode> mode, double W, double H);

// The crop and the aspect mode the mixer keeps for an input (no crop and no mode when
// it keeps none).
InputCrop inputCropOf(const MixerState& mixer, const QUuid& inputID);
std::optional<ThumbnailAspectMode> aspectModeOf(const MixerState& mixer, const QUuid& inputID);

// inputImage() with the input's crop and aspect mode from the mixer. Main thread.
std::optional<Image> inputImage(const AnyInputSource* input, const MixerState& mixer, double W, double H);

} // namespace kalmo
