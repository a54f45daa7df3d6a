#pragma once

#include "model/InputCrop.h"
#include "model/ThumbnailAspectMode.h"
#include "sources/VideoGravity.h"

#include <QRectF>
#include <QSizeF>

namespace kalmo {

// Where a frame lands in a view and which part of the view shows it, in view
// coordinates. `picture` is the whole frame's rectangle (it may overflow the view);
// `clip` is the part of the view the picture may cover. An empty clip draws nothing.
struct FramePlacement {
    QRectF picture;
    QRectF clip;
    bool operator==(const FramePlacement&) const = default;
};

// The gravity a view uses for an input's aspect mode: the two fit modes keep the whole
// picture, the two fill modes cover the view, stretch covers it exactly.
VideoGravity gravityFor(ThumbnailAspectMode mode);

// Places a frame of size `frame` in a view of size `view`: first fitted by `gravity`
// and cut to the view, then the view's content is zoomed about its centre so that the
// part between the crop edges fills it (the crop is a fraction of the view after the
// fit, bars included; no zoom exceeds 100). A frame or view without area places
// nothing.
FramePlacement placeFrame(QSizeF frame, QSizeF view, VideoGravity gravity, const InputCrop& crop);

} // namespace kalmo
