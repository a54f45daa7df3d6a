/*
 * Builds the picture bottom up as a chain of Image values: a base, one input's layer centred on
 * it, then the boxes. renderProgramFrame settles the size and calls renderProgramImage, which
 * takes the base from programBaseImage and draws slots over it; the base asks transitionImage for
 * its layer, which may mix two inputs through programLayerImage. A missing input or frame comes
 * back as nullopt and leaves that part out, so a canvas is returned even when no input has a
 * picture. Nothing is kept between calls.
 */
#include "render/ProgramImage.h"

#include "mixer/MixerState.h"
#include "render/ChromaKey.h"
#include "render/FrameGeometry.h"
#include "sources/BackgroundLoopPlayer.h"

#include <vector>

namespace kalmo {

namespace {
constexpr PremultipliedColor black{0, 0, 0, 1};

// The slot's box moved to its place on a W x H canvas; none for a slot that is off,
// has no input (or one no longer in the show), or whose box cannot be drawn.
std::optional<Image> placedBox(const PictureInPictureConfig& slot, const MixerState& mixer, double W, double H) {
    if (!slot.isEnabled || !slot.inputID) return std::nullopt;
    const InputRef input = mixer.input(*slot.inputID);
    if (!input) return std::nullopt;
    // The box is worked out first because the picture is made at the box's size, and only then
    // moved to the box's corner.
    const ImageRect box = pipBoxRect(slot, W, H);
    std::optional<Image> picture = pipImage(slot, *input, mixer, box.width, box.height);
    if (!picture) return std::nullopt;
    return picture->translated(box.x, box.y);
}

Image drawSlot(const Image& picture, const PictureInPictureConfig& slot, const MixerState& mixer, double W,
               double H) {
    // A slot without a drawable box hands the picture back unchanged, so callers can pass every
    // slot without checking it first.
    if (auto box = placedBox(slot, mixer, W, H)) return box->over(picture);
    return picture;
}
} // namespace

std::optional<Image> programLayerImage(const AnyInputSource* input, const InputCrop& crop,
                                       std::optional<ThumbnailAspectMode> mode,
                                       const std::optional<ChromaKeyConfig>& programKeying, double W, double H) {
    if (!input) return std::nullopt;
    FramePtr frame = currentFrame(*input);
    if (!frame) return std::nullopt;
    Image image = Image::fromFrame(std::move(frame));
    if (!programKeying) return fit(applyInputCrop(image, crop), mode.value_or(defaultAspectMode), W, H);
    if (programKeying->isEnabled) image = applyChromaKey(image, *programKeying);
    // A Program key, on or off, shows the whole frame stretched to the layer.
    return fit(image, ThumbnailAspectMode::stretch, W, H);
}

std::optional<Image> programLayerImage(const AnyInputSource* input, const MixerState& mixer, double W, double H) {
    if (!input) return std::nullopt;
    // Crop and mode are looked up by the input's own id, but the keying is one setting of the
    // mixer, so both sides of a dissolve are keyed alike.
    return programLayerImage(input, inputCropOf(mixer, input->id()), aspectModeOf(mixer, input->id()),
                             mixer.programKeying(), W, H);
}

std::optional<Image> transitionImage(bool skipTransition, const AnyInputSource* input, const MixerState& mixer,
                                     double W, double H) {
    std::optional<Image> incoming = programLayerImage(input, mixer, W, H);
    const double progress = mixer.transitionProgress();
    if (skipTransition || progress >= 1) return incoming;
    const std::optional<QUuid>& outgoingID = mixer.transitionOutgoingInputID();
    if (!outgoingID) return incoming;
    const InputRef outgoingInput = mixer.input(*outgoingID);
    if (!outgoingInput) return incoming;
    std::optional<Image> outgoing = programLayerImage(outgoingInput.get(), mixer, W, H);
    if (!outgoing) return incoming;
    if (!incoming) return outgoing;
    // Reached only with two pictures and a progress below 1; the crop keeps the mix inside the
    // layer, whose left edge is still at 0 here.
    return Image::dissolve(*outgoing, *incoming, progress).cropped(ImageRect{0, 0, W, H});
}

double programLayerWidth(const AnyInputSource* input, const MixerState& mixer, double W, double H) {
    if (input && aspectModeOf(mixer, input->id()) == ThumbnailAspectMode::stretch) return W;
    // A null input also ends up here. At H = 2160 the layer is 3840 wide, whatever W is.
    return H * 16 / 9;
}

Image programBaseImage(const MixerState& mixer, const std::optional<QUuid>& inputID, bool skipTransition, double W,
                       double H) {
    Image base = Image::constantColor(black).cropped(ImageRect{0, 0, W, H});
    if (mixer.canvasMode() == CanvasMode::dual4k)
        if (FramePtr loop = mixer.backgroundLoop().copyCurrentFrame())
            base = aspectFill(Image::fromFrame(std::move(loop)), W, H).over(base);
    const InputRef input = inputID ? mixer.input(*inputID) : nullptr;
    // The width follows the incoming input's mode alone, and transitionImage renders the outgoing
    // input at that same width, so both sides of a dissolve fill the same area.
    const double lw = programLayerWidth(input.get(), mixer, W, H);
    if (auto layer = transitionImage(skipTransition, input.get(), mixer, lw, H))
        base = layer->translated((W - lw) / 2, 0).over(base);
    return base;
}

std::optional<Image> pipImage(const PictureInPictureConfig& slot, const AnyInputSource& input,
                              const MixerState& mixer, double pw, double ph) {
    return pipImage(slot, input, inputCropOf(mixer, input.id()), aspectModeOf(mixer, input.id()), pw, ph);
}

Image renderProgramImage(const MixerState& mixer, const std::optional<QUuid>& inputID, bool skipTransition,
                         double W, double H) {
    const double progress = mixer.pipTransitionProgress();
    const PictureInPictureList& layout = mixer.pictureInPictures();
    const OptionalPictureInPictureList& snapshot = mixer.pipTransitionOutgoingSnapshot();
    Image picture = programBaseImage(mixer, inputID, skipTransition, W, H);

    // Without a snapshot there is no old state to dissolve from, so the layout is drawn as it
    // stands. A progress that is NaN fails the comparison and takes this path too.
    if (!(progress < 1) || !snapshot) {
        for (const PictureInPictureConfig& slot : layout) picture = drawSlot(picture, slot, mixer, W, H);
        return picture;
    }

    // Slots that the transition leaves alone are drawn once, sharply, under the ones
    // that change.
    std::vector<std::size_t> changed;
    // Slots are matched by position, not by input: if the first of three different slots is
    // removed, the other two move up one place, differ from the snapshot there and count as
    // changed.
    for (std::size_t i = 0; i < layout.size(); ++i) {
        if (i < snapshot->size() && layout[i] == (*snapshot)[i])
            picture = drawSlot(picture, layout[i], mixer, W, H);
        else
            changed.push_back(i);
    }
    if (changed.empty()) return picture;

    // The changed boxes before and after, each on nothing. Dissolving them and laying
    // the result over the canvas gives the same picture as dissolving the two whole
    // canvases (source-over is linear in the premultiplied layer), without composing
    // the canvas twice.
    Image outgoing, incoming;
    for (const std::size_t i : changed) {
        // A slot beyond the end of the snapshot has no old state; it is drawn only into the
        // incoming side and fades in from nothing.
        if (i < snapshot->size()) outgoing = drawSlot(outgoing, (*snapshot)[i], mixer, W, H);
        incoming = drawSlot(incoming, layout[i], mixer, W, H);
    }
    // At progress 0.25 a box that is opaque on both sides keeps an alpha of 0.75 + 0.25 = 1, so
    // the canvas does not show through it midway. The crop trims boxes that reach past the canvas
    // edge.
    return Image::dissolve(outgoing, incoming, progress).over(picture).cropped(ImageRect{0, 0, W, H});
}

ProgramFrame renderProgramFrame(const MixerState& mixer, std::optional<RenderSize> size) {
    // The size used is returned with the image, so the caller learns which one the fallback chose.
    const RenderSize used = size.value_or(canvasSize(mixer.canvasMode()));
    return ProgramFrame{renderProgramImage(mixer, mixer.programInputID(), false, used.width, used.height), used};
}

IsoPicture renderISOImage(const AnyInputSource& input, const MixerState& mixer) {
    // Only the crop is passed on; the input's aspect mode and the mixer's Program key play no part
    // here.
    return isoImage(input, inputCropOf(mixer, input.id()));
}

} // namespace kalmo
