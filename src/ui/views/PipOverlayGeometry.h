#pragma once

#include "model/PictureInPictureConfig.h"

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <optional>

namespace kalmo {

class MixerState;

// Where a slot's box lies on a canvas of `canvas` size (origin top-left): the slot's
// width and height fractions of the canvas around its centre.
QRectF pipBoxRect(const PictureInPictureConfig& slot, QSizeF canvas);
// The same box in whole pixels. Its size depends on the slot's size alone, so a box
// that only moves keeps its size to the pixel.
QRect pipBoxPixels(const PictureInPictureConfig& slot, QSize canvas);
// Where a slot's picture lies inside its box of `box` size so that the part between
// the slot's crop edges fills the box, each axis stretched on its own (a crop leaving
// less than 1% counts as 1%).
QRectF pipContentRect(const PictureInPictureConfig& slot, QSizeF box);
// Whether a slot draws a box: switched on, with an input that is in the show.
bool pipBoxShows(const PictureInPictureConfig& slot, const MixerState& mixer);
// The centre a drag moves a box to: the centre at the drag's start moved by the
// drag's translation (canvas units), each coordinate kept within 0...1 of the canvas.
// The box may thus lie half outside. None on a canvas without area.
std::optional<QPointF> pipDraggedCenter(QPointF startCenter, QPointF translation, QSizeF canvas);

} // namespace kalmo
