/*
 * Declares the tree of immutable steps that a picture is built from. Each node fixes its extent
 * and pixel box at construction from those of its children, and evaluate() later pulls pixels down
 * the tree for one tile. Parents look at kind() to recognise cheap cases and then downcast. Nodes
 * are shared through pointers to const, so evaluation keeps no state in them; the one late change
 * is a frame's conversion to BGRA, which must be done before tiles are evaluated.
 */
#pragma once

// The steps an Image recipe is made of. Internal to the compositor: callers use Image.

#include "core/Frame.h"
#include "render/Affine.h"
#include "render/Image.h"
#include "render/PixelBox.h"
#include "render/PixelKernels.h"
#include "render/TileArena.h"

#include <memory>
#include <mutex>

namespace kalmo {
class RenderWorkerPool;
}


namespace kalmo {

// Base of all steps. Parents rely on two promises: evaluate() writes each pixel of `out`, so its
// earlier content does not matter, and nothing outside pixels() is visible.
class ImageNode {
public:
    // Stands in for a dynamic cast: code that sees `frame`, `crop` or `color` casts statically to
    // the matching class, so a class must pass its own kind.
    enum class Kind { empty, frame, color, crop, transform, over, dissolve, key, clamp, blur, wrap };

    ImageNode(Kind kind, const ImageRect& extent) : kind_(kind), extent_(extent), pixels_(PixelBox::pixelsOf(extent)) {}
    virtual ~ImageNode() = default;

    Kind kind() const { return kind_; }
    const ImageRect& extent() const { return extent_; }
    // The pixels that may be non-transparent.
    const PixelBox& pixels() const { return pixels_; }

    // Fills every pixel of `out`, transparent where the picture has nothing.
    virtual void evaluate(const PlaneView& out, TileArena& arena) const = 0;
    // Leaves read no neighbours. Nodes with children pass on the answer of their children, so one
    // blur deep in a recipe marks the whole tree.
    virtual bool readsAround() const { return false; }
    // Calls `fn` for the direct children only, with `ctx` handed through unchanged. To walk the
    // whole tree, `fn` has to call visitChildren() again. Leaves keep this empty version.
    virtual void visitChildren(void (*fn)(const ImageNode&, void*), void* ctx) const { (void)fn; (void)ctx; }

protected:
    void setPixels(const PixelBox& p) { pixels_ = p; }

private:
    Kind kind_;
    ImageRect extent_;
    // Derived from extent_ once, so clipping in evaluate() is plain integer work.
    PixelBox pixels_;
};

using NodePtr = std::shared_ptr<const ImageNode>;

// Has an empty extent, yet still clears its output to keep the promise that evaluate() fills it.
class EmptyNode final : public ImageNode {
public:
    EmptyNode() : ImageNode(Kind::empty, ImageRect{}) {}
    void evaluate(const PlaneView& out, TileArena&) const override { out.clear(); }
};

// A frame at the origin. YUV frames are turned into BGRA on first need.
class FrameNode final : public ImageNode {
public:
    // The frame must not be null, as its size is read at once to set the extent.
    explicit FrameNode(FramePtr frame);
    // Turns a YUV frame into BGRA; called before any tile is evaluated. Safe to call
    // from several threads and more than once.
    void prepare(RenderWorkerPool& pool) const;
    // Looks at the source format, not at progress: it stays true for a YUV frame after prepare()
    // has run.
    bool needsPreparing() const { return source_->format() != PixelFormat::BGRA; }
    void evaluate(const PlaneView& out, TileArena& arena) const override;
    // The BGRA pixels (after prepare()); null when the conversion failed.
    const Frame* bgra() const { return bgra_ ? bgra_.get() : nullptr; }

private:
    FramePtr source_;
    // Mutable because prepare() is const and fills it in late. For a BGRA source it is set in the
    // constructor and shares source_.
    mutable FramePtr bgra_;
    // Guards the single write to bgra_ when several threads prepare the same shared node.
    mutable std::once_flag converted_;
};

// Unbounded, so a crop around it is what makes a canvas of fixed size; OverNode recognises that
// pair and blends the colour without scratch planes.
class ColorNode final : public ImageNode {
public:
    explicit ColorNode(PremultipliedColor c) : ImageNode(Kind::color, ImageRect::infinite()), color_(c) {}
    void evaluate(const PlaneView& out, TileArena& arena) const override;
    const PremultipliedColor& color() const { return color_; }

private:
    PremultipliedColor color_;
};

class CropNode final : public ImageNode {
public:
    CropNode(NodePtr child, const ImageRect& rect);
    void evaluate(const PlaneView& out, TileArena& arena) const override;
    bool readsAround() const override { return child_->readsAround(); }
    void visitChildren(void (*fn)(const ImageNode&, void*), void* ctx) const override { fn(*child_, ctx); }
    const NodePtr& child() const { return child_; }
    // The rectangle as requested, which may reach beyond the child; extent() is the part that is
    // left.
    const ImageRect& rect() const { return rect_; }

private:
    NodePtr child_;
    ImageRect rect_;
};

// Samples backwards: each output pixel is mapped through the inverse to find its source position.
// Whole-pixel moves skip the sampling, and frames are read without an intermediate copy.
class TransformNode final : public ImageNode {
public:
    // `sampleRect`, in the child's space, is where taps may read: a crop that came
    // before the map, so that edges repeat the crop's own pixels rather than blend
    // with what the crop removed.
    TransformNode(NodePtr child, const Affine& map, const ImageRect& sampleRect = ImageRect::infinite());
    void evaluate(const PlaneView& out, TileArena& arena) const override;
    bool readsAround() const override { return child_->readsAround(); }
    void visitChildren(void (*fn)(const ImageNode&, void*), void* ctx) const override { fn(*child_, ctx); }
    const NodePtr& child() const { return child_; }
    const Affine& map() const { return map_; }
    const ImageRect& sampleRect() const { return sampleRect_; }

private:
    NodePtr child_;
    Affine map_;
    // Computed once here since evaluate() needs it for each tile that is sampled.
    Affine inverse_;
    ImageRect sampleRect_;
    PixelBox sampleBox_;  // the child's pixels inside sampleRect_
};

// Its extent is the bounding box of both layers, which can include areas that neither covers.
class OverNode final : public ImageNode {
public:
    OverNode(NodePtr top, NodePtr bottom);
    const NodePtr& top() const { return top_; }
    const NodePtr& bottom() const { return bottom_; }
    void evaluate(const PlaneView& out, TileArena& arena) const override;
    bool readsAround() const override { return top_->readsAround() || bottom_->readsAround(); }
    void visitChildren(void (*fn)(const ImageNode&, void*), void* ctx) const override { fn(*top_, ctx); fn(*bottom_, ctx); }

private:
    NodePtr top_, bottom_;
};

class DissolveNode final : public ImageNode {
public:
    DissolveNode(NodePtr from, NodePtr to, float t);
    const NodePtr& from() const { return from_; }
    const NodePtr& to() const { return to_; }
    float time() const { return t_; }
    void evaluate(const PlaneView& out, TileArena& arena) const override;
    bool readsAround() const override { return from_->readsAround() || to_->readsAround(); }
    void visitChildren(void (*fn)(const ImageNode&, void*), void* ctx) const override { fn(*from_, ctx); fn(*to_, ctx); }

private:
    NodePtr from_, to_;
    // Share of to_ in the mix; from_ gets 1 - t_.
    float t_;
};

// Keeps the child's extent, because keying changes colour and alpha but never moves pixels.
class KeyNode final : public ImageNode {
public:
    KeyNode(NodePtr child, const ChromaKeyKernelParams& p);
    void evaluate(const PlaneView& out, TileArena& arena) const override;
    bool readsAround() const override { return child_->readsAround(); }
    void visitChildren(void (*fn)(const ImageNode&, void*), void* ctx) const override { fn(*child_, ctx); }

private:
    NodePtr child_;
    ChromaKeyKernelParams params_;
};

// Its extent is infinite even for an empty child, which then evaluates to transparent everywhere.
class ClampNode final : public ImageNode {
public:
    explicit ClampNode(NodePtr child);
    void evaluate(const PlaneView& out, TileArena& arena) const override;
    bool readsAround() const override { return child_->readsAround(); }
    void visitChildren(void (*fn)(const ImageNode&, void*), void* ctx) const override { fn(*child_, ctx); }

private:
    NodePtr child_;
};

class BlurNode final : public ImageNode {
public:
    BlurNode(NodePtr child, double sigma);
    void evaluate(const PlaneView& out, TileArena& arena) const override;
    // True whatever the child says: each output tile needs source pixels up to radius_ beyond its
    // edges.
    bool readsAround() const override { return true; }
    void visitChildren(void (*fn)(const ImageNode&, void*), void* ctx) const override { fn(*child_, ctx); }

private:
    NodePtr child_;
    int radius_;
    std::unique_ptr<float[]> weights_;  // 2 * radius_ + 1 taps, summing to 1
};

// Takes its extent from the foreground alone; the blurred picture only lends colour and never adds
// area.
class WrapNode final : public ImageNode {
public:
    WrapNode(NodePtr foreground, NodePtr blurred, float amount);
    void evaluate(const PlaneView& out, TileArena& arena) const override;
    bool readsAround() const override { return fg_->readsAround() || bg_->readsAround(); }
    void visitChildren(void (*fn)(const ImageNode&, void*), void* ctx) const override { fn(*fg_, ctx); fn(*bg_, ctx); }

private:
    NodePtr fg_, bg_;
    float amount_;
};

} // namespace kalmo
