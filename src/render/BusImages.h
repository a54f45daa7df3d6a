#pragma once

#include "render/Image.h"
#include "render/OutputGeometry.h"

#include <QtGlobal>
#include <optional>
#include <string>

namespace kalmo {

class MixerState;

// The picture each numbered output (1 to 5) sends: Program (or a routed input, or one
// half of the 2 x 4K canvas), Preview, a DSK bus with its countdown, or the sync-test
// bus. Ask for the size first, compose the picture on the main thread, then render it
// with renderToPixelBuffer() on any thread.

// The frame size of output n from its bus, its half of the 2 x 4K canvas, the canvas
// and the 2 x 4K output resolution.
RenderSize outputRenderSize(qint64 output, const MixerState& mixer);

// Output n's picture at `size`; none when its bus has nothing to show (a Preview or a
// DSK bus without a picture), so the output gets no new frame. The sync-test bus is plain
// black on the network: its flash and beep are for the output windows and the speakers.
std::optional<Image> renderBusForOutput(qint64 output, const MixerState& mixer, RenderSize size);

// What output n's bus shows, as a name shared by every picture that is the same at the
// same size: "program" for Program as a whole (as the recording and the stream show
// it), "preview", "dsk1", "dsk2", "synctest", or Program routed or cut to a half.
std::string busPictureKey(qint64 output, const MixerState& mixer);

// The Program picture of output n at `size`: its routed input without the transition
// (else the Program input with it), cut to the output's half of the 2 x 4K canvas when
// it shows one. Never empty.
Image renderProgramForOutput(qint64 output, const MixerState& mixer, RenderSize size);

// DSK bus `dsk` (1 or 2): its input's picture, with the countdown when the bus's timer
// flag is on: the countdown alone in full-screen mode, over the input in PIP mode.
// None when there is neither.
std::optional<Image> dskImage(qint64 dsk, const MixerState& mixer, RenderSize size);

} // namespace kalmo
