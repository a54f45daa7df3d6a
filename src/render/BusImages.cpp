/*
 * Turns an output's bus selection into a frame size, a composed picture and a key naming that
 * picture. An output without a selection counts as Program when its picture or key is made. The
 * two switches have to group the buses alike, and the key has to reflect the route and the half
 * that renderProgramForOutput uses, or outputs with different pictures would share a name.
 */
#include "render/BusImages.h"

#include "mixer/CountdownTimer.h"
#include "mixer/MixerState.h"
#include "render/FrameGeometry.h"
#include "render/ProgramImage.h"

#include <algorithm>

namespace kalmo {

namespace {
std::optional<OutputBusSelection> busOf(qint64 output, const MixerState& mixer) {
    const auto it = mixer.outputBusSelections().find(output);
    if (it == mixer.outputBusSelections().end()) return std::nullopt;
    return it->second;
}
} // namespace

RenderSize outputRenderSize(qint64 output, const MixerState& mixer) {
    // A missing selection is passed on as none here, not replaced by Program.
    return outputRenderSize(busOf(output, mixer), mixer.wideHalf(output), mixer.canvasMode(),
                            mixer.dual4KOutputResolution());
}

std::optional<Image> renderBusForOutput(qint64 output, const MixerState& mixer, RenderSize size) {
    const double W = size.width, H = size.height;
    switch (busOf(output, mixer).value_or(OutputBusSelection::program)) {
    case OutputBusSelection::program:
    case OutputBusSelection::wideLeft:
    case OutputBusSelection::wideRight:
        return renderProgramForOutput(output, mixer, size);
    case OutputBusSelection::preview: {
        // The local reference holds the input while its raw pointer is in use below; without a
        // Preview input, that pointer is null.
        const InputRef preview = mixer.previewInputID() ? mixer.input(*mixer.previewInputID()) : nullptr;
        return inputImage(preview.get(), mixer, W, H);
    }
    case OutputBusSelection::dsk1:
        return dskImage(1, mixer, size);
    case OutputBusSelection::dsk2:
        return dskImage(2, mixer, size);
    case OutputBusSelection::syncTest:
        return Image::constantColor({0, 0, 0, 1}).cropped(ImageRect{0, 0, W, H});
    }
    return std::nullopt;
}

std::string busPictureKey(qint64 output, const MixerState& mixer) {
    switch (busOf(output, mixer).value_or(OutputBusSelection::program)) {
    case OutputBusSelection::program:
    case OutputBusSelection::wideLeft:
    case OutputBusSelection::wideRight: {
        // The size is not part of the key. An output showing the left half gets "program left", or
        // "routed {id} left" when it is routed to an input.
        std::string key = "program";
        if (const auto route = mixer.outputRouting().find(output); route != mixer.outputRouting().end())
            key = "routed " + route->second.toString().toStdString();
        // The optional itself says whether the output shows a half; its value picks the side, so
        // an optional holding false means the right half, not the whole picture.
        if (const std::optional<bool> half = mixer.wideHalf(output)) key += *half ? " left" : " right";
        return key;
    }
    case OutputBusSelection::preview: return "preview";
    case OutputBusSelection::dsk1: return "dsk1";
    case OutputBusSelection::dsk2: return "dsk2";
    case OutputBusSelection::syncTest: return "synctest";
    }
    return "program";
}

Image renderProgramForOutput(qint64 output, const MixerState& mixer, RenderSize size) {
    const std::optional<bool> half = mixer.wideHalf(output);
    // The picture is composed at the size programRenderSize gives for this half, not directly at
    // `size`; the cut to the half comes last, in wideHalfImage.
    const RenderSize composed = programRenderSize(size, half);
    const auto route = mixer.outputRouting().find(output);
    const bool routed = route != mixer.outputRouting().end();
    const std::optional<QUuid> inputID = routed ? std::optional<QUuid>(route->second) : mixer.programInputID();
    // A routed output switches to its input at once, whatever Program is doing.
    const Image picture = renderProgramImage(mixer, inputID, routed, composed.width, composed.height);
    return wideHalfImage(picture, half, size);
}

std::optional<Image> dskImage(qint64 dsk, const MixerState& mixer, RenderSize size) {
    const InputRef input = mixer.dskInput(dsk);
    std::optional<Image> picture = inputImage(input.get(), mixer, size.width, size.height);
    const DskFlagList& flags = mixer.dskTimerEnabled();
    // Buses count from 1, so bus 2 reads flags[1]. The range is tested before the index is used: a
    // bus number below 1 or past the list shows just its input's picture.
    if (dsk < 1 || dsk > static_cast<qint64>(flags.size()) || !flags[static_cast<std::size_t>(dsk - 1)])
        return picture;
    const std::shared_ptr<CountdownTimer> timer = mixer.countdownTimer();
    if (!timer) return picture;
    FramePtr overlay = timer->overlayImage(size.width, size.height);
    if (!overlay) return picture;
    const Image countdown = Image::fromFrame(std::move(overlay));
    // Full-screen mode leaves the input's picture out. The test for a missing picture has to stay
    // ahead of the dereference below.
    if (timer->displayMode() == CountdownTimerDisplayMode::fullScreen || !picture) return countdown;
    return countdown.over(*picture);
}

} // namespace kalmo
