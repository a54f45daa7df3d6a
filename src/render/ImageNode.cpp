/*
 * Turns a recipe of nodes into float pixels, one tile at a time. A parent's evaluate() asks its
 * children to fill either its own output, a window of it or scratch planes from the arena, then
 * combines the results through the pixel kernels. Coordinates stay in picture space throughout, so
 * a tile may lie partly or wholly outside a node's pixels and the rest has to come out
 * transparent. Scratch memory follows a stack order: take a mark, allocate, evaluate the children,
 * release the mark. YUV frames must have gone through prepare() before evaluation starts, because
 * evaluate() reads the converted frame without locking.
 */
#include "render/ImageNode.h"

#include "render/YuvConverter.h"

#include <algorithm>
#include <cmath>

namespace kalmo {

namespace {

// Brings byte values to the 0 to 1 range of the float planes, so 255 becomes 1 and 51 becomes 0.2.
constexpr float inv255 = 1.0f / 255.0f;

// Pixels of a BGRA frame read as floats 0..255 (scaled once, after blending).
struct ByteSource {
    const uint8_t* data;
    int stride;
    // The pixels that taps are clamped to. fetch() does no bounds check, so coordinates outside
    // this box must never reach it.
    PixelBox box;
    static constexpr float scale = inv255;
    // Swaps the B, G, R, A byte order into R, G, B, A, the channel order of the planes. The row
    // offset is widened before multiplying so that a large frame cannot overflow int.
    void fetch(int x, int y, float px[4]) const {
        const uint8_t* p = data + static_cast<std::ptrdiff_t>(y) * stride + 4 * x;
        px[0] = p[2];
        px[1] = p[1];
        px[2] = p[0];
        px[3] = p[3];
    }
};

// Pixels of evaluated float planes.
struct FloatSource {
    PlaneView view;
    PixelBox box;
    static constexpr float scale = 1.0f;
    // Takes picture coordinates and subtracts the view's origin, since the planes start at the
    // top-left of the evaluated box and not at (0, 0).
    void fetch(int x, int y, float px[4]) const {
        const std::ptrdiff_t off = static_cast<std::ptrdiff_t>(y - view.box.y0) * view.stride + (x - view.box.x0);
        for (int c = 0; c < 4; ++c) px[c] = view.plane[c][off];
    }
};

// Needs lo <= hi. Callers pass a box's last pixel as `hi`, so they deal with empty boxes before
// they get here.
inline int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A whole coordinate far outside any frame stays representable.
inline int toCoordinate(double v) {
    // The clamp comes before the cast because converting a double that int cannot hold is
    // undefined behaviour.
    return static_cast<int>(std::clamp(v, -double(PixelBox::limit), double(PixelBox::limit)));
}

// The two neighbouring source pixels along one axis and the weight of the second: 0 takes i0
// alone, 0.5 mixes them equally.
struct Tap {
    int i0, i1;
    float f;
};

// Sample position for the centre of destination pixel `d` along one axis.
inline Tap tapFor(double scale, double offset, int d, int lo, int hi) {
    // Maps the pixel's centre back to the source, then subtracts 0.5 because source values sit at
    // pixel centres too. With scale 0.5, offset 0 and d = 3, u is 1.25: taps 1 and 2, weight 0.25.
    // With d = 0, u is -0.25: both taps clamp to pixel 0, which repeats the edge.
    const double u = scale * (d + 0.5) + offset - 0.5;
    const double fl = std::floor(u);
    const int i = toCoordinate(fl);
    return Tap{clampInt(i, lo, hi - 1), clampInt(i + 1, lo, hi - 1), static_cast<float>(u - fl)};
}

inline float lerp(float a, float b, float t) { return a + (b - a) * t; }

// Samples child pixels that were already evaluated, for maps without rotation or shear. The source
// column then depends only on x and the source row only on y, so column taps are worked out once
// for the tile. It makes no extent test: the caller has already cut `dst` to the mapped extent.
template <typename Source>
void sampleAxisAligned(const PlaneView& dst, const Source& src, const Affine& inv, TileArena& arena) {
    const PixelBox& box = dst.box;
    const TileArena::Mark mark = arena.mark();
    Tap* cols = arena.array<Tap>(static_cast<std::size_t>(box.width()));
    for (int x = box.x0; x < box.x1; ++x)
        cols[x - box.x0] = tapFor(inv.a, inv.tx, x, src.box.x0, src.box.x1);
    float p00[4], p01[4], p10[4], p11[4];
    for (int y = box.y0; y < box.y1; ++y) {
        const Tap ty = tapFor(inv.d, inv.ty, y, src.box.y0, src.box.y1);
        const PlaneRow out = dst.row(y);
        for (int i = 0; i < box.width(); ++i) {
            const Tap& tx = cols[i];
            src.fetch(tx.i0, ty.i0, p00);
            src.fetch(tx.i1, ty.i0, p01);
            src.fetch(tx.i0, ty.i1, p10);
            src.fetch(tx.i1, ty.i1, p11);
            float v[4];
            // Mixes along x in the upper and lower source rows, then mixes the two results along
            // y. Scaling comes last, so byte sources are multiplied by 1/255 once and not at each
            // of the four taps.
            for (int c = 0; c < 4; ++c)
                v[c] = lerp(lerp(p00[c], p01[c], tx.f), lerp(p10[c], p11[c], tx.f), ty.f) * Source::scale;
            out.r[i] = v[0];
            out.g[i] = v[1];
            out.b[i] = v[2];
            out.a[i] = v[3];
        }
    }
    // Gives back `cols`. Whatever was allocated after the mark is invalid from here on.
    arena.release(mark);
}

// The common case (scaled and moved frames) with per-column taps worked out once per
// tile and a vectorised row loop.
void sampleFrameAxisAligned(const PlaneView& dst, const Frame& f, const PixelBox& taps, const Affine& inv,
                            TileArena& arena) {
    const PixelBox& box = dst.box;
    const int n = box.width();
    const TileArena::Mark mark = arena.mark();
    int* off0 = arena.array<int>(static_cast<std::size_t>(n));
    int* off1 = arena.array<int>(static_cast<std::size_t>(n));
    float* fx = arena.floats(static_cast<std::size_t>(n));
    // Splits the taps into separate arrays for the row kernel. off0 and off1 hold pixel indices
    // counted from the start of a frame row, not byte offsets.
    for (int x = box.x0; x < box.x1; ++x) {
        const Tap t = tapFor(inv.a, inv.tx, x, taps.x0, taps.x1);
        off0[x - box.x0] = t.i0;
        off1[x - box.x0] = t.i1;
        fx[x - box.x0] = t.f;
    }
    for (int y = box.y0; y < box.y1; ++y) {
        // Both row pointers may name the same row: at the top and bottom edges the clamped taps
        // coincide, which repeats the edge row.
        const Tap ty = tapFor(inv.d, inv.ty, y, taps.y0, taps.y1);
        kernels::bilinearBGRA8(f.data() + static_cast<std::ptrdiff_t>(ty.i0) * f.stride(),
                               f.data() + static_cast<std::ptrdiff_t>(ty.i1) * f.stride(), off0, off1, fx, ty.f, n,
                               dst.row(y));
    }
    arena.release(mark);
}

// Rotated or sheared maps: each pixel tests whether its centre falls inside the
// source extent.
template <typename Source>
void sampleGeneral(const PlaneView& dst, const Source& src, const Affine& inv, const ImageRect& srcExtent) {
    float p00[4], p01[4], p10[4], p11[4];
    for (int y = dst.box.y0; y < dst.box.y1; ++y) {
        const PlaneRow out = dst.row(y);
        for (int x = dst.box.x0; x < dst.box.x1; ++x) {
            const int i = x - dst.box.x0;
            const double cu = inv.mapX(x + 0.5, y + 0.5), cv = inv.mapY(x + 0.5, y + 0.5);
            // The extent is half-open, so a centre exactly on the right or bottom edge is outside.
            // Writing the test as a negated "inside" also sends NaN coordinates to the transparent
            // branch.
            if (!(cu >= srcExtent.x && cu < srcExtent.right() && cv >= srcExtent.y && cv < srcExtent.bottom())) {
                out.r[i] = out.g[i] = out.b[i] = out.a[i] = 0;
                continue;
            }
            const double u = cu - 0.5, v = cv - 0.5;
            const double fu = std::floor(u), fv = std::floor(v);
            const int iu = toCoordinate(fu), iv = toCoordinate(fv);
            // A centre can be inside the extent while one of its taps is not. With an extent
            // starting at 0 and cu = 0.2, u is -0.3 and the taps are -1 and 0; both clamp to pixel
            // 0, so the edge stays solid and does not fade.
            const int x0 = clampInt(iu, src.box.x0, src.box.x1 - 1), x1 = clampInt(iu + 1, src.box.x0, src.box.x1 - 1);
            const int y0 = clampInt(iv, src.box.y0, src.box.y1 - 1), y1 = clampInt(iv + 1, src.box.y0, src.box.y1 - 1);
            const float fx = static_cast<float>(u - fu), fy = static_cast<float>(v - fv);
            src.fetch(x0, y0, p00);
            src.fetch(x1, y0, p01);
            src.fetch(x0, y1, p10);
            src.fetch(x1, y1, p11);
            float c4[4];
            for (int c = 0; c < 4; ++c)
                c4[c] = lerp(lerp(p00[c], p01[c], fx), lerp(p10[c], p11[c], fx), fy) * Source::scale;
            out.r[i] = c4[0];
            out.g[i] = c4[1];
            out.b[i] = c4[2];
            out.a[i] = c4[3];
        }
    }
}

// The range test keeps the later cast to int representable and rejects infinity; NaN already fails
// the comparison with its own floor.
bool isWhole(double v) { return std::floor(v) == v && std::fabs(v) < PixelBox::limit; }

} // namespace

// ---- FrameNode

FrameNode::FrameNode(FramePtr frame)
    : ImageNode(Kind::frame, ImageRect{0, 0, double(frame->width()), double(frame->height())}),
      source_(std::move(frame)) {
    // A BGRA source is its own result, so both pointers share one frame and prepare() has nothing
    // to do.
    if (source_->format() == PixelFormat::BGRA) bgra_ = source_;
}

void FrameNode::prepare(RenderWorkerPool& pool) const {
    if (source_->format() == PixelFormat::BGRA) return;
    // Threads that arrive during the conversion wait here until it ends. If it yields null, the
    // flag is still set, so later calls do not try again and the frame renders as transparent.
    std::call_once(converted_, [&] { bgra_ = YuvConverter::converted(source_, &pool); });
}

void FrameNode::evaluate(const PlaneView& out, TileArena&) const {
    const PixelBox c = out.box.intersected(pixels());
    // Clearing must come before unpacking, which writes only the covered part. A tile wholly
    // inside the frame skips the clear because each of its pixels is overwritten.
    if (c != out.box || !bgra_) out.clear();  // a frame that could not be converted shows nothing
    if (c.isEmpty() || !bgra_) return;
    // The frame lies at the origin, so picture coordinates index its rows and columns directly.
    for (int y = c.y0; y < c.y1; ++y)
        kernels::unpackBGRA8(bgra_->data() + static_cast<std::ptrdiff_t>(y) * bgra_->stride() + 4 * c.x0,
                             c.width(), out.at(c.x0, y));
}

// ---- ColorNode

void ColorNode::evaluate(const PlaneView& out, TileArena&) const {
    // No clipping is needed, since a colour has no edges.
    for (int y = out.box.y0; y < out.box.y1; ++y)
        kernels::fill(out.row(y), out.box.width(), color_.red, color_.green, color_.blue, color_.alpha);
}

// ---- CropNode

CropNode::CropNode(NodePtr child, const ImageRect& rect)
    : ImageNode(Kind::crop, child->extent().intersected(rect)), child_(std::move(child)), rect_(rect) {}

// The child writes straight into the covered window of `out`, without a scratch copy. The clear
// has to happen first, because both use the same memory.
void CropNode::evaluate(const PlaneView& out, TileArena& arena) const {
    const PixelBox c = out.box.intersected(pixels());
    if (c != out.box) out.clear();
    if (!c.isEmpty()) child_->evaluate(out.window(c), arena);
}

// ---- TransformNode

TransformNode::TransformNode(NodePtr child, const Affine& map, const ImageRect& sampleRect)
    : ImageNode(Kind::transform, map.mapRect(child->extent().intersected(sampleRect))), child_(std::move(child)),
      map_(map), inverse_(map.inverted()), sampleRect_(sampleRect),
      sampleBox_(child_->pixels().intersected(PixelBox::pixelsOf(sampleRect))) {}

void TransformNode::evaluate(const PlaneView& out, TileArena& arena) const {
    // Only pixels inside the mapped extent are sampled. The samplers extend edge pixels by
    // clamping, so without this cut an axis-aligned map would smear the border over the rest of
    // the tile.
    const PixelBox cover = out.box.intersected(pixels());
    if (cover != out.box) out.clear();
    if (cover.isEmpty()) return;
    const PlaneView dst = out.window(cover);
    const bool axis = map_.isAxisAligned();
    // With scale 1 and whole offsets each tap weight is 0, so bilinear sampling would return the
    // source pixel unchanged and can be skipped.
    const bool shiftOnly = axis && map_.a == 1 && map_.d == 1 && isWhole(map_.tx) && isWhole(map_.ty);

    if (shiftOnly) {
        // Whole-pixel moves sample exactly one source pixel: evaluate the child straight
        // into the destination, seen through shifted coordinates.
        PlaneView shifted = dst;
        const int dx = static_cast<int>(map_.tx), dy = static_cast<int>(map_.ty);
        // Only the coordinates change; the planes and the size stay the same. With cover.x0 = 10,
        // cover.x1 = 20 and dx = 4, the child is asked for columns 6 to 15 and writes them where
        // columns 10 to 19 belong.
        shifted.box = {cover.x0 - dx, cover.y0 - dy, cover.x1 - dx, cover.y1 - dy};
        child_->evaluate(shifted, arena);
        return;
    }

    // Frames are sampled directly from their bytes, which saves unpacking the source area into
    // scratch planes first.
    if (child_->kind() == Kind::frame) {
        const auto& frameNode = static_cast<const FrameNode&>(*child_);
        const Frame* f = frameNode.bgra();
        if (!f) {
            dst.clear();
            return;
        }
        // Clamping taps needs at least one pixel to clamp to.
        if (sampleBox_.isEmpty()) {
            dst.clear();
            return;
        }
        ByteSource src{f->data(), f->stride(), sampleBox_};
        if (axis)
            sampleFrameAxisAligned(dst, *f, sampleBox_, inverse_, arena);
        else
            sampleGeneral(dst, src, inverse_, child_->extent().intersected(sampleRect_));
        return;
    }

    // Any other child: evaluate the source pixels that the taps reach, then sample.
    const double us[4] = {inverse_.mapX(cover.x0 + 0.5, cover.y0 + 0.5), inverse_.mapX(cover.x1 - 0.5, cover.y0 + 0.5),
                          inverse_.mapX(cover.x0 + 0.5, cover.y1 - 0.5), inverse_.mapX(cover.x1 - 0.5, cover.y1 - 0.5)};
    // An affine map takes its extremes over a rectangle at the corners, so the centres of the four
    // corner pixels bound the source positions of the whole tile.
    const double vs[4] = {inverse_.mapY(cover.x0 + 0.5, cover.y0 + 0.5), inverse_.mapY(cover.x1 - 0.5, cover.y0 + 0.5),
                          inverse_.mapY(cover.x0 + 0.5, cover.y1 - 0.5), inverse_.mapY(cover.x1 - 0.5, cover.y1 - 0.5)};
    // A source position s reads pixels floor(s - 0.5) and the one after it; one spare pixel is
    // added on each side. For positions from 10.2 to 20.7 the taps are 9 to 21, while lo gives 8
    // and the exclusive hi gives 23.
    auto lo = [](const double* v) { return std::floor(*std::min_element(v, v + 4) - 0.5) - 1; };
    auto hi = [](const double* v) { return std::floor(*std::max_element(v, v + 4) - 0.5) + 3; };
    // Cutting to sampleBox_ keeps taps off pixels that an earlier crop removed, and bounds the
    // scratch size by the child's own pixels.
    const PixelBox need = PixelBox{toCoordinate(lo(us)), toCoordinate(lo(vs)), toCoordinate(hi(us)), toCoordinate(hi(vs))}.intersected(sampleBox_);
    if (need.isEmpty()) {
        dst.clear();
        return;
    }
    const TileArena::Mark mark = arena.mark();
    const PlaneView tmp = arena.planes(need);
    // The child's own scratch is stacked above `tmp`, so `tmp` stays valid until the mark is
    // released after sampling.
    child_->evaluate(tmp, arena);
    FloatSource src{tmp, need};
    // Clamping stays within the child's own pixels: where `need` was cut short by the
    // margin rather than by the child's edge, no tap reaches beyond it.
    if (axis)
        sampleAxisAligned(dst, src, inverse_, arena);
    else
        sampleGeneral(dst, src, inverse_, child_->extent().intersected(sampleRect_));
    arena.release(mark);
}

// ---- OverNode

OverNode::OverNode(NodePtr top, NodePtr bottom)
    : ImageNode(Kind::over, top->extent().united(bottom->extent())), top_(std::move(top)),
      bottom_(std::move(bottom)) {}

void OverNode::evaluate(const PlaneView& out, TileArena& arena) const {
    // Over a plain colour (a canvas), blend the colour in place under the top layer.
    const ImageNode* canvas = bottom_.get();
    // A bare colour counts as covering everything. One crop around the colour is looked through,
    // and its rectangle then limits where the shortcut applies.
    ImageRect canvasRect = ImageRect::infinite();
    if (canvas->kind() == Kind::crop) {
        canvasRect = static_cast<const CropNode&>(*canvas).rect();
        canvas = static_cast<const CropNode&>(*canvas).child().get();
    }
    // The colour must fill the whole tile. A canvas whose edge crosses the tile takes the general
    // path below, which handles the transparent part.
    if (canvas->kind() == Kind::color && PixelBox::pixelsOf(canvasRect).intersected(out.box) == out.box) {
        const PremultipliedColor& c = static_cast<const ColorNode&>(*canvas).color();
        // The top layer goes directly into `out` and the colour is then blended beneath it, so
        // this path needs no scratch planes for the two layers.
        top_->evaluate(out, arena);
        for (int y = out.box.y0; y < out.box.y1; ++y)
            kernels::overColor(out.row(y), out.box.width(), c.red, c.green, c.blue, c.alpha);
        return;
    }
    // The bottom layer fills the whole tile, including its transparent parts. The top layer is
    // then needed only where it has pixels; elsewhere blending would change nothing.
    bottom_->evaluate(out, arena);
    const PixelBox s = out.box.intersected(top_->pixels());
    if (s.isEmpty()) return;
    const TileArena::Mark mark = arena.mark();
    const PlaneView t = arena.planes(s);
    top_->evaluate(t, arena);
    for (int y = s.y0; y < s.y1; ++y) kernels::sourceOver(t.row(y), s.width(), out.at(s.x0, y));
    arena.release(mark);
}

// ---- DissolveNode

DissolveNode::DissolveNode(NodePtr from, NodePtr to, float t)
    : ImageNode(Kind::dissolve, from->extent().united(to->extent())), from_(std::move(from)), to_(std::move(to)),
      t_(t) {}

void DissolveNode::evaluate(const PlaneView& out, TileArena& arena) const {
    // Two frames that both cover the tile (a full-frame transition) mix in one pass.
    if (from_->kind() == Kind::frame && to_->kind() == Kind::frame && from_->pixels().intersected(out.box) == out.box &&
        to_->pixels().intersected(out.box) == out.box) {
        const Frame* a = static_cast<const FrameNode&>(*from_).bgra();
        const Frame* b = static_cast<const FrameNode&>(*to_).bgra();
        // If either frame could not be converted, the general path runs instead and treats that
        // frame as transparent.
        if (a && b) {
            for (int y = out.box.y0; y < out.box.y1; ++y)
                kernels::dissolveBGRA8(a->data() + static_cast<std::ptrdiff_t>(y) * a->stride() + 4 * out.box.x0,
                                       b->data() + static_cast<std::ptrdiff_t>(y) * b->stride() + 4 * out.box.x0,
                                       out.box.width(), t_, out.row(y));
            return;
        }
    }
    from_->evaluate(out, arena);
    const TileArena::Mark mark = arena.mark();
    // The second picture is evaluated over the full tile, not just its own pixels: where it is
    // transparent the first must still fade. At t_ = 0.25 such a pixel keeps 0.75 of its value.
    const PlaneView t = arena.planes(out.box);
    to_->evaluate(t, arena);
    for (int y = out.box.y0; y < out.box.y1; ++y) kernels::dissolve(out.row(y), t.row(y), out.box.width(), t_);
    arena.release(mark);
}

// ---- KeyNode

KeyNode::KeyNode(NodePtr child, const ChromaKeyKernelParams& p)
    : ImageNode(Kind::key, child->extent()), child_(std::move(child)), params_(p) {}

void KeyNode::evaluate(const PlaneView& out, TileArena& arena) const {
    child_->evaluate(out, arena);
    // Keying runs in place and stops at the child's pixels. The key alone decides the resulting
    // alpha, so transparent surroundings must not be passed through it.
    const PixelBox c = out.box.intersected(pixels());
    for (int y = c.y0; y < c.y1; ++y) kernels::chromaKey(out.at(c.x0, y), c.width(), params_);
}

// ---- ClampNode

ClampNode::ClampNode(NodePtr child) : ImageNode(Kind::clamp, ImageRect::infinite()), child_(std::move(child)) {}

void ClampNode::evaluate(const PlaneView& out, TileArena& arena) const {
    const PixelBox cp = child_->pixels();
    // With no pixels there is no edge to repeat, and the clamps below would get an upper bound
    // under the lower one.
    if (cp.isEmpty()) {
        out.clear();
        return;
    }
    // A child without edges already covers the tile, so there is nothing to extend.
    if (child_->extent().isInfinite()) {
        child_->evaluate(out, arena);
        return;
    }
    const PixelBox& b = out.box;
    // The part of the child this tile can show, never empty. For a child spanning columns 0 to 99
    // and a tile from 120 to 184, both ends clamp to 99, so s is the single column 99 and is
    // repeated across the tile.
    const PixelBox s{clampInt(b.x0, cp.x0, cp.x1 - 1), clampInt(b.y0, cp.y0, cp.y1 - 1),
                     clampInt(b.x1 - 1, cp.x0, cp.x1 - 1) + 1, clampInt(b.y1 - 1, cp.y0, cp.y1 - 1) + 1};
    const TileArena::Mark mark = arena.mark();
    const PlaneView tmp = arena.planes(s);
    child_->evaluate(tmp, arena);
    int* cols = arena.array<int>(static_cast<std::size_t>(b.width()));
    // Source column for each output column, relative to s.x0 because plane rows start there.
    for (int x = b.x0; x < b.x1; ++x) cols[x - b.x0] = clampInt(x, s.x0, s.x1 - 1) - s.x0;
    for (int y = b.y0; y < b.y1; ++y) {
        const PlaneRow src = tmp.row(clampInt(y, s.y0, s.y1 - 1));
        const PlaneRow dst = out.row(y);
        for (int i = 0; i < b.width(); ++i) {
            dst.r[i] = src.r[cols[i]];
            dst.g[i] = src.g[cols[i]];
            dst.b[i] = src.b[cols[i]];
            dst.a[i] = src.a[cols[i]];
        }
    }
    arena.release(mark);
}

// ---- BlurNode

namespace {
// Three standard deviations hold nearly all of a Gaussian's weight. Sigma 2.5 gives ceil(7.5) = 8.
// Zero, negative and NaN sigmas give 0, and the cap at 1024 is applied before the cast to int.
int blurRadius(double sigma) {
    if (!(sigma > 0)) return 0;
    return static_cast<int>(std::min(std::ceil(3.0 * sigma), 1024.0));
}
// An empty rectangle stays empty: growing it would claim pixels for a picture that has none. With
// a radius of 8, a 100 pixel wide extent becomes 116 wide and starts 8 further left.
ImageRect grown(const ImageRect& r, int by) {
    if (r.isEmpty() || r.isInfinite()) return r;
    return ImageRect{r.x - by, r.y - by, r.width + 2.0 * by, r.height + 2.0 * by};
}
} // namespace

// Builds the one-dimensional kernel that both passes share. The base class reads the child's
// extent before the pointer is moved into child_, so that order has to stay.
BlurNode::BlurNode(NodePtr child, double sigma)
    : ImageNode(Kind::blur, grown(child->extent(), blurRadius(sigma))), child_(std::move(child)),
      radius_(blurRadius(sigma)), weights_(new float[static_cast<std::size_t>(2 * blurRadius(sigma) + 1)]) {
    const int n = 2 * radius_ + 1;
    double sum = 0;
    std::vector<double> w(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double d = i - radius_;
        // At radius 0 sigma may be 0, and the formula would divide zero by zero; a single weight
        // of 1 leaves the picture unchanged.
        w[static_cast<std::size_t>(i)] = radius_ == 0 ? 1.0 : std::exp(-d * d / (2 * sigma * sigma));
        sum += w[static_cast<std::size_t>(i)];
    }
    // Dividing by the sum keeps flat areas at their brightness although the curve is cut off. For
    // sigma 1 the seven raw weights add up to about 2.506, so the centre weight becomes about
    // 0.399.
    for (int i = 0; i < n; ++i) weights_[static_cast<std::size_t>(i)] = static_cast<float>(w[static_cast<std::size_t>(i)] / sum);
}

// Blurs in two one-dimensional passes, so each pixel costs 2 * (2k + 1) taps and not (2k + 1)
// squared. A 64 x 64 tile with k = 8 evaluates an 80 x 80 source; the horizontal pass leaves 64
// columns by 80 rows for the vertical one.
void BlurNode::evaluate(const PlaneView& out, TileArena& arena) const {
    const PixelBox& b = out.box;
    if (b.intersected(pixels()).isEmpty()) {
        out.clear();
        return;
    }
    const int k = radius_;
    const PixelBox e = b.expanded(k);
    const TileArena::Mark mark = arena.mark();
    const PlaneView src = arena.planes(e);
    child_->evaluate(src, arena);
    // Horizontal pass over every source row, only for the output columns.
    const PlaneView mid = arena.planes(PixelBox{b.x0, e.y0, b.x1, e.y1});
    // addScaled() accumulates, so the sums must start from zero.
    mid.clear();
    const int n = b.width();
    for (int y = e.y0; y < e.y1; ++y) {
        const PlaneRow s = src.at(b.x0 - k, y);
        const PlaneRow m = mid.row(y);
        // Each step adds a whole row shifted by one more pixel. `s` begins k columns left of the
        // output, so s.r + t lines up output column i with source column i - k + t.
        for (int t = 0; t <= 2 * k; ++t) {
            const float w = weights_[static_cast<std::size_t>(t)];
            kernels::addScaled(s.r + t, n, w, m.r);
            kernels::addScaled(s.g + t, n, w, m.g);
            kernels::addScaled(s.b + t, n, w, m.b);
            kernels::addScaled(s.a + t, n, w, m.a);
        }
    }
    out.clear();
    for (int y = b.y0; y < b.y1; ++y) {
        const PlaneRow o = out.row(y);
        for (int t = 0; t <= 2 * k; ++t) {
            const float w = weights_[static_cast<std::size_t>(t)];
            // Runs from k rows above y to k rows below it, which `mid` holds for each output row
            // because it kept the expanded height.
            const PlaneRow m = mid.row(y - k + t);
            kernels::addScaled(m.r, n, w, o.r);
            kernels::addScaled(m.g, n, w, o.g);
            kernels::addScaled(m.b, n, w, o.b);
            kernels::addScaled(m.a, n, w, o.a);
        }
    }
    arena.release(mark);
}

// ---- WrapNode

WrapNode::WrapNode(NodePtr foreground, NodePtr blurred, float amount)
    : ImageNode(Kind::wrap, foreground->extent()), fg_(std::move(foreground)), bg_(std::move(blurred)),
      amount_(amount) {}

void WrapNode::evaluate(const PlaneView& out, TileArena& arena) const {
    fg_->evaluate(out, arena);
    // The effect tints the foreground only, so the blurred background is evaluated just where the
    // foreground may have pixels.
    const PixelBox c = out.box.intersected(pixels());
    if (c.isEmpty()) return;
    const TileArena::Mark mark = arena.mark();
    const PlaneView t = arena.planes(c);
    bg_->evaluate(t, arena);
    for (int y = c.y0; y < c.y1; ++y) kernels::lightWrap(out.at(c.x0, y), t.row(y), c.width(), amount_);
    arena.release(mark);
}

} // namespace kalmo
