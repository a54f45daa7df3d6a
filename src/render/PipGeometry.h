#pragma once

#include "model/AnyInputSource.h"
#include "model/InputCrop.h"
#include "model/PictureInPictureConfig.h"
#include "model/ThumbnailAspectMode.h"
#include "render/Image.h"

#include <optional>

namespace kalmo {

// Where a slot's box lies on a canvas of W x H (origin top-left): its size is the
// slot's width and height fractions of the canvas, around its centre (fractions
// measured from the left and from the top).
ImageRect pipBoxRect(const PictureInPictureConfig& slot, double W, double H);

// The slot's own crop applied to content already sized to the box (pw x ph): the part
// between the four crop edges is enlarged to fill the box. A crop leaving less than 1%
// of the width or height is treated as leaving 1%.
Image applyPipCrop(const Image& content, const PictureInPictureConfig& slot, double pw, double ph);

// A box's picture at pw x ph (origin at the box's corner): the input keyed by the
// slot's key and stretched to the box when the key is on, else cropped and fitted
// by the input's own crop and aspect mode; then the slot's crop and, when asked, the
// border. None for a box without area or an input without a frame.
std::optional<Image> pipImage(const PictureInPictureConfig& slot, const AnyInputSource& input,
                              const InputCrop& inputCrop, std::optional<ThumbnailAspectMode> aspectMode, double pw,
                              double ph);

// An ISO recording's picture of a cropped input: the crop enlarged to the frame's own
// size, centred, with transparent bars where its shape differs. None (size 0 x 0) when
// the input has no crop (the recorder writes the raw frame) or no frame.
struct IsoPicture {
    std::optional<Image> image;
    int width = 0;
    int height = 0;
    // The input's frame and the crop the picture is made of: the same again is no new
    // picture.
    FramePtr source;
    InputCrop crop;
};
IsoPicture isoImage(const AnyInputSource& input, const InputCrop& inputCrop);

} // namespace kalmo
