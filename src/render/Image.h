#pragma once

#include "core/Frame.h"
#include "model/ChromaKeyConfig.h"
#include "render/Affine.h"
#include "render/ImageRect.h"

#include <memory>

namespace kalmo {

class ImageNode;

// A premultiplied colour, components 0 to 1.
struct PremultipliedColor {
    float red = 0, green = 0, blue = 0, alpha = 0;
    bool operator==(const PremultipliedColor&) const = default;
};

// A lazily evaluated picture: a recipe of frames, crops, affine maps, colours and
// blends. Building one touches no pixels; Compositor::render() rasterises it. Images
// are cheap, immutable values that may be shared between threads.
//
// Picture space is in pixels with the origin top-left and y growing downwards; a
// frame's pixel (i, j) covers [i, i+1) x [j, j+1). Outside its extent an image is
// transparent. A pixel belongs to a region when its centre lies inside it.
class Image {
public:
    // Nothing at all: transparent everywhere, empty extent.
    Image();

    // The frame's pixels over (0, 0, width, height). BGRA frames are used in place; YUV
    // frames are turned into BGRA once, the first time a render needs them. A null
    // frame gives the empty image.
    static Image fromFrame(FramePtr frame);
    // One colour everywhere (infinite extent).
    static Image constantColor(PremultipliedColor color);
    // `from` at time 0, `to` at time 1, a linear mix of premultiplied values between.
    static Image dissolve(const Image& from, const Image& to, double time);

    bool isEmpty() const;
    ImageRect extent() const;

    // The part inside the rectangle; the extent becomes the intersection.
    Image cropped(const ImageRect& rect) const;
    // Mapped by the affine map, sampled bilinearly; edge pixels are extended up to the
    // mapped extent's edge, never beyond it. A map that cannot be inverted gives none.
    Image transformed(const Affine& map) const;
    Image translated(double dx, double dy) const { return transformed(Affine::translation(dx, dy)); }
    Image scaled(double sx, double sy) const { return transformed(Affine::scale(sx, sy)); }
    // This image laid over `background` (source-over of premultiplied colour).
    Image over(const Image& background) const;
    // Keyed with the config's colour, tolerance, softness and spill; `isEnabled` is
    // not looked at. Alpha of the result comes from the key alone.
    Image chromaKeyed(const ChromaKeyConfig& config) const;
    // The edge pixels repeated without end in every direction.
    Image clampedToExtent() const;
    // Gaussian blur with standard deviation `sigma` pixels; the extent grows by 3 sigma.
    Image gaussianBlurred(double sigma) const;
    // Lets `blurredBackground` tint the half-transparent edge of this (keyed) image.
    Image lightWrapped(const Image& blurredBackground, double amount) const;

    // Whether rendering it needs pixels around each tile (a blur): such recipes are
    // rendered in larger tiles.
    bool readsAround() const;

    const std::shared_ptr<const ImageNode>& node() const { return node_; }

private:
    explicit Image(std::shared_ptr<const ImageNode> node);
    std::shared_ptr<const ImageNode> node_;
};

} // namespace kalmo
