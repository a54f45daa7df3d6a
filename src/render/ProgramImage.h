#pragma once

#include "model/AnyInputSource.h"
#include "model/ChromaKeyConfig.h"
#include "model/InputCrop.h"
#include "model/PictureInPictureConfig.h"
#include "model/ThumbnailAspectMode.h"
#include "render/Image.h"
#include "render/OutputGeometry.h"
#include "render/PipGeometry.h"

#include <QUuid>
#include <optional>

namespace kalmo {

class MixerState;

// The Program picture composed from the mixer: a black canvas, the background loop
// under everything on the 2 x 4K canvas, the Program layer (keyed when the mixer holds
// a Program key) dissolving from the outgoing input, and the PIP boxes over it.
//
// Every function here reads the mixer and must be called on the main thread. It only
// builds a recipe that holds the frames it found; the recipe may be rendered on any
// thread, while the mixer moves on.

// The Program layer of one input at W x H. Without a Program key: the input's crop and
// aspect mode. With one (switched on or not): the frame, keyed when the key is on,
// stretched to exactly W x H without the input's crop or mode. None without an input
// or a frame.
std::optional<Image> programLayerImage(const AnyInputSource* input, const InputCrop& crop,
                                       std::optional<ThumbnailAspectMode> mode,
                                       const std::optional<ChromaKeyConfig>& programKeying, double W, double H);
std::optional<Image> programLayerImage(const AnyInputSource* input, const MixerState& mixer, double W, double H);

// The Program layer at W x H, dissolving from the mixer's outgoing input at the
// transition's progress while it is below 1 (and the skip flag is clear). When one side
// has no picture the other is shown alone.
std::optional<Image> transitionImage(bool skipTransition, const AnyInputSource* input, const MixerState& mixer,
                                     double W, double H);

// The width of the Program layer on a W x H canvas: W for an input in stretch mode,
// otherwise 16:9 at the canvas height.
double programLayerWidth(const AnyInputSource* input, const MixerState& mixer, double W, double H);

// Black W x H, the background loop filled over it on the 2 x 4K canvas, and the layer
// of `inputID` (none or an unknown id: no layer) centred on it. Never empty.
Image programBaseImage(const MixerState& mixer, const std::optional<QUuid>& inputID, bool skipTransition, double W,
                       double H);

// A PIP box of the mixer's input at pw x ph, with the input's crop and aspect mode.
std::optional<Image> pipImage(const PictureInPictureConfig& slot, const AnyInputSource& input,
                              const MixerState& mixer, double pw, double ph);

// The base canvas with the PIP boxes of the mixer's slots drawn over it in slot order.
// While a PIP transition runs, the boxes that stay the same are drawn sharply and the
// ones that change dissolve from their old state to their new one.
Image renderProgramImage(const MixerState& mixer, const std::optional<QUuid>& inputID, bool skipTransition,
                         double W, double H);

struct ProgramFrame {
    Image image;
    RenderSize size;
};
// The Program picture of the Program input with its transition, at `size` or, without
// one, at the whole canvas (HD 1920 x 1080, 4K 3840 x 2160, 2 x 4K 7680 x 2160).
ProgramFrame renderProgramFrame(const MixerState& mixer, std::optional<RenderSize> size = std::nullopt);

// An ISO recording's picture of the input with its crop from the mixer (see isoImage()).
IsoPicture renderISOImage(const AnyInputSource& input, const MixerState& mixer);

} // namespace kalmo
