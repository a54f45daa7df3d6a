/*
 * Builds pictures as trees of shared, constant nodes and computes no pixels itself. Each operation
 * returns a new Image whose node refers to the old ones, so recipes can share parts. The
 * operations simplify as they build: empty pictures drop out, nested crops merge, and chained
 * transforms become one. transformed() does most of this, pushing the map down through layers,
 * dissolves and crops towards the sources so that each is resampled as few times as possible.
 */
#include "render/Image.h"

#include "render/ImageNode.h"
#include "render/NodeMemory.h"

namespace kalmo {

namespace {
// One empty node serves every empty Image, so a default-made Image can be queried without a null
// check.
const NodePtr& emptyNode() {
    static const NodePtr node = makeNode<EmptyNode>();
    return node;
}
} // namespace

Image::Image() : node_(emptyNode()) {}

Image::Image(std::shared_ptr<const ImageNode> node) : node_(std::move(node)) {}

Image Image::fromFrame(FramePtr frame) {
    if (!frame) return {};
    return Image(makeNode<FrameNode>(std::move(frame)));
}

Image Image::constantColor(PremultipliedColor color) { return Image(makeNode<ColorNode>(color)); }

Image Image::dissolve(const Image& from, const Image& to, double time) {
    // The negated test sends NaN to `from` as well. At either end the picture itself is returned,
    // without a dissolve node.
    if (!(time > 0)) return from;
    if (time >= 1) return to;
    if (from.isEmpty() && to.isEmpty()) return {};
    return Image(makeNode<DissolveNode>(from.node_, to.node_, static_cast<float>(time)));
}

bool Image::isEmpty() const { return node_->kind() == ImageNode::Kind::empty || node_->extent().isEmpty(); }

ImageRect Image::extent() const { return node_->extent(); }

bool Image::readsAround() const { return node_->readsAround(); }

Image Image::cropped(const ImageRect& rect) const {
    if (isEmpty() || rect.isEmpty()) return {};
    const ImageRect e = node_->extent();
    const ImageRect inside = e.intersected(rect);
    if (inside.isEmpty()) return {};
    if (inside == e) return *this;  // the crop removes nothing
    if (node_->kind() == ImageNode::Kind::crop) {
        const auto& c = static_cast<const CropNode&>(*node_);
        // Nested crops become one: (0, 0, 100, 100) followed by (50, 50, 100, 100) keeps (50, 50,
        // 50, 50) of the original child.
        return Image(makeNode<CropNode>(c.child(), c.rect().intersected(rect)));
    }
    return Image(makeNode<CropNode>(node_, rect));
}

Image Image::transformed(const Affine& map) const {
    if (isEmpty() || !map.isInvertible()) return {};
    if (map.isIdentity()) return *this;
    switch (node_->kind()) {
    case ImageNode::Kind::color:
        // A constant colour looks the same under every invertible map.
        return *this;
    case ImageNode::Kind::transform: {
        const auto& t = static_cast<const TransformNode&>(*node_);
        // The older map applies first, then the new one. Two halvings become a single quarter
        // scale, sampled once from the child.
        const Affine combined = map.after(t.map());
        // The bare child may stand in only when no sample limit is set; otherwise that limit would
        // be lost.
        if (combined.isIdentity() && t.sampleRect().isInfinite()) return Image(t.child());
        if (!combined.isInvertible()) return {};
        return Image(makeNode<TransformNode>(t.child(), combined, t.sampleRect()));
    }
    case ImageNode::Kind::over: {
        // Each layer is sampled from its own source rather than resampling the blend.
        const auto& o = static_cast<const OverNode&>(*node_);
        return Image(o.top()).transformed(map).over(Image(o.bottom()).transformed(map));
    }
    case ImageNode::Kind::dissolve: {
        const auto& d = static_cast<const DissolveNode&>(*node_);
        return dissolve(Image(d.from()).transformed(map), Image(d.to()).transformed(map), d.time());
    }
    case ImageNode::Kind::crop:
        // Only an axis-aligned map turns the crop rectangle into another rectangle. Under a
        // rotation its bounding box would show parts the crop removed, so that case wraps the
        // cropped node instead.
        if (map.isAxisAligned()) {
            // Moving the crop outside keeps chains of fits and crops one sampling step;
            // the taps stay inside what the crop kept.
            const auto& c = static_cast<const CropNode&>(*node_);
            const ImageRect mapped = map.mapRect(node_->extent());
            Image moved = Image(c.child()).transformed(map);
            if (moved.node_->kind() == ImageNode::Kind::transform) {
                const auto& t = static_cast<const TransformNode&>(*moved.node_);
                // Carries the target rectangle back into the child's coordinates to limit
                // sampling. A crop of (0, 0, 100, 100) scaled by 2 maps to (0, 0, 200, 200) and
                // back to (0, 0, 100, 100), so edge pixels do not blend in neighbours that were
                // cut away.
                const ImageRect keep = t.map().inverted().mapRect(mapped).intersected(t.sampleRect());
                moved = Image(makeNode<TransformNode>(t.child(), t.map(), keep));
            }
            return moved.cropped(mapped);
        }
        break;
    default:
        break;
    }
    return Image(makeNode<TransformNode>(node_, map));
}

Image Image::over(const Image& background) const {
    if (isEmpty()) return background;
    if (background.isEmpty()) return *this;
    return Image(makeNode<OverNode>(node_, background.node_));
}

Image Image::chromaKeyed(const ChromaKeyConfig& config) const {
    if (isEmpty()) return {};
    ChromaKeyKernelParams p;
    p.keyRed = static_cast<float>(config.colorRed);
    p.keyGreen = static_cast<float>(config.colorGreen);
    p.keyBlue = static_cast<float>(config.colorBlue);
    p.tolerance = static_cast<float>(config.tolerance);
    p.softness = static_cast<float>(config.edgeSoftness);
    p.spill = static_cast<float>(config.spillSuppression);
    return Image(makeNode<KeyNode>(node_, p));
}

Image Image::clampedToExtent() const {
    if (isEmpty()) return {};
    return Image(makeNode<ClampNode>(node_));
}

Image Image::gaussianBlurred(double sigma) const {
    // A zero, negative or NaN sigma returns the picture unblurred.
    if (isEmpty() || !(sigma > 0)) return *this;
    return Image(makeNode<BlurNode>(node_, sigma));
}

Image Image::lightWrapped(const Image& blurredBackground, double amount) const {
    // Only an empty foreground ends the work here; an empty background is still passed to the
    // node.
    if (isEmpty()) return {};
    return Image(makeNode<WrapNode>(node_, blurredBackground.node_, static_cast<float>(amount)));
}

} // namespace kalmo
