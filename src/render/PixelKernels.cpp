/*
 * Processes pictures one row of n pixels at a time. Packed BGRA bytes are turned into four float
 * planes of 0 to 1, blended, keyed or light-wrapped there in place, and packed into bytes again at
 * the end. The blends do not clamp, so values may leave that range until packing brings them back.
 * The YUV loops go straight between video rows and BGRA without the planes. No state is kept
 * between calls and no bounds are checked: the caller provides rows long enough for n, with
 * outputs that do not overlap the inputs.
 */
#include "render/PixelKernels.h"

#include <algorithm>
#include <cmath>

// Each loop is built for the baseline and for AVX2 machines; the loader picks one.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KALMO_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define KALMO_VECTOR_CLONES
#endif

// The rows a loop reads and writes never overlap unless they are the same row.
#define KALMO_INDEPENDENT _Pragma("GCC ivdep")

namespace kalmo::kernels {

namespace {
// Whole BGRA pixels are read and written as 32-bit words (B in the low byte on this
// little-endian machine), which vectorises better than single bytes.
typedef uint32_t __attribute__((may_alias)) PixelWord;
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "BGRA words assume little-endian");

// Multiplying by this spares a division per channel; a byte of 128 becomes about 0.502.
constexpr float inv255 = 1.0f / 255.0f;

// 0 to 1 onto 0 to 255, rounded; anything else (also NaN) is clamped first.
inline uint32_t toByte(float v) {
    // A comparison with NaN is false, so NaN takes the 0 branch here and never reaches the integer
    // cast.
    v = v > 0.0f ? v : 0.0f;
    v = v < 1.0f ? v : 1.0f;
    // Adding a half makes the truncating cast round: 0.5 gives 127.5 + 0.5 = 128. The cast goes
    // through int because baseline x86 vectors convert floats to signed integers only.
    return static_cast<uint32_t>(static_cast<int>(v * 255.0f + 0.5f));
}
} // namespace

// Splits each pixel word by shifts: 0x80402010 gives blue 16, green 32, red 64 and alpha 128, each
// then divided by 255. Colour is not divided by alpha, so premultiplied pixels stay premultiplied.
KALMO_VECTOR_CLONES
void unpackBGRA8(const uint8_t* __restrict bgra, int n, PlaneRow out) {
    // PixelWord may alias other types, so reading bytes through it keeps to the aliasing rules;
    // the row must still be aligned for 32-bit words.
    const PixelWord* words = reinterpret_cast<const PixelWord*>(bgra);
    float* __restrict r = out.r;
    float* __restrict g = out.g;
    float* __restrict b = out.b;
    float* __restrict a = out.a;
    KALMO_INDEPENDENT
    for (int i = 0; i < n; ++i) {
        const uint32_t q = words[i];
        b[i] = static_cast<float>(q & 0xffu) * inv255;
        g[i] = static_cast<float>((q >> 8) & 0xffu) * inv255;
        r[i] = static_cast<float>((q >> 16) & 0xffu) * inv255;
        a[i] = static_cast<float>(q >> 24) * inv255;
    }
}

// The reverse of unpackBGRA8(): each channel is clamped and rounded by itself, so a byte that was
// unpacked and left alone comes back the same. Colour is not limited to alpha.
KALMO_VECTOR_CLONES
void packBGRA8(ConstPlaneRow in, int n, uint8_t* __restrict bgra) {
    PixelWord* words = reinterpret_cast<PixelWord*>(bgra);
    const float* __restrict r = in.r;
    const float* __restrict g = in.g;
    const float* __restrict b = in.b;
    const float* __restrict a = in.a;
    KALMO_INDEPENDENT
    for (int i = 0; i < n; ++i)
        words[i] = toByte(b[i]) | (toByte(g[i]) << 8) | (toByte(r[i]) << 16) | (toByte(a[i]) << 24);
}

void fill(PlaneRow out, int n, float r, float g, float b, float a) {
    std::fill(out.r, out.r + n, r);
    std::fill(out.g, out.g + n, g);
    std::fill(out.b, out.b + n, b);
    std::fill(out.a, out.a + n, a);
}

void zero(PlaneRow out, int n) { fill(out, n, 0, 0, 0, 0); }

void copy(ConstPlaneRow in, int n, PlaneRow out) {
    std::copy(in.r, in.r + n, out.r);
    std::copy(in.g, in.g + n, out.g);
    std::copy(in.b, in.b + n, out.b);
    std::copy(in.a, in.a + n, out.a);
}

// Lays src over dst, both premultiplied: source colour is added whole and only the row below is
// weakened. Half-covering red of 0.5 with alpha 0.5 over a red of 1 gives 0.5 + 1 * 0.5 = 1.
// Straight colour would come out too bright at soft edges.
KALMO_VECTOR_CLONES
void sourceOver(ConstPlaneRow src, int n, PlaneRow dst) {
    const float* __restrict sr = src.r;
    const float* __restrict sg = src.g;
    const float* __restrict sb = src.b;
    const float* __restrict sa = src.a;
    float* __restrict dr = dst.r;
    float* __restrict dg = dst.g;
    float* __restrict db = dst.b;
    float* __restrict da = dst.a;
    KALMO_INDEPENDENT
    for (int i = 0; i < n; ++i) {
        const float k = 1.0f - sa[i];
        dr[i] = sr[i] + dr[i] * k;
        dg[i] = sg[i] + dg[i] * k;
        db[i] = sb[i] + db[i] * k;
        da[i] = sa[i] + da[i] * k;
    }
}

// Here the row given is the upper layer and the constant colour, also premultiplied, lies beneath
// it. A clear pixel takes the colour whole, an opaque one keeps its own.
KALMO_VECTOR_CLONES
void overColor(PlaneRow topAndOut, int n, float cr, float cg, float cb, float ca) {
    float* __restrict r = topAndOut.r;
    float* __restrict g = topAndOut.g;
    float* __restrict b = topAndOut.b;
    float* __restrict a = topAndOut.a;
    KALMO_INDEPENDENT
    for (int i = 0; i < n; ++i) {
        // Taken before a[i] is overwritten below, since all four channels need the old alpha.
        const float k = 1.0f - a[i];
        r[i] = r[i] + cr * k;
        g[i] = g[i] + cg * k;
        b[i] = b[i] + cb * k;
        a[i] = a[i] + ca * k;
    }
}

// Mixes alpha like colour, so premultiplied rows stay consistent. At t = 0 the first row is left
// as it was, at t = 1 it becomes the second; at 0.25, values 0.8 and 0.4 give 0.6 + 0.1 = 0.7. t
// is not clamped, so the caller keeps it within 0 to 1.
KALMO_VECTOR_CLONES
void dissolve(PlaneRow fromAndOut, ConstPlaneRow to, int n, float t) {
    float* __restrict fr = fromAndOut.r;
    float* __restrict fg = fromAndOut.g;
    float* __restrict fb = fromAndOut.b;
    float* __restrict fa = fromAndOut.a;
    const float* __restrict tr = to.r;
    const float* __restrict tg = to.g;
    const float* __restrict tb = to.b;
    const float* __restrict ta = to.a;
    const float k = 1.0f - t;
    KALMO_INDEPENDENT
    for (int i = 0; i < n; ++i) {
        fr[i] = fr[i] * k + tr[i] * t;
        fg[i] = fg[i] * k + tg[i] * t;
        fb[i] = fb[i] * k + tb[i] * t;
        fa[i] = fa[i] * k + ta[i] * t;
    }
}

// Does the work of two unpackings and a dissolve() in one pass, which spares a second set of float
// planes.
KALMO_VECTOR_CLONES
void dissolveBGRA8(const uint8_t* __restrict from, const uint8_t* __restrict to, int n, float t, PlaneRow out) {
    const PixelWord* wf = reinterpret_cast<const PixelWord*>(from);
    const PixelWord* wt = reinterpret_cast<const PixelWord*>(to);
    float* __restrict r = out.r;
    float* __restrict g = out.g;
    float* __restrict b = out.b;
    float* __restrict a = out.a;
    const float k = 1.0f - t;
    KALMO_INDEPENDENT
    for (int i = 0; i < n; ++i) {
        const uint32_t p = wf[i], q = wt[i];
        auto mix = [&](int shift) {
            const float x = static_cast<float>((p >> shift) & 0xffu) * inv255;
            const float y = static_cast<float>((q >> shift) & 0xffu) * inv255;
            return x * k + y * t;
        };
        b[i] = mix(0);
        g[i] = mix(8);
        r[i] = mix(16);
        a[i] = mix(24);
    }
}

namespace {
// As toByte(), but for values already on the scale of 0 to 255.
inline uint32_t toLevel(float v) {
    v = v > 0.0f ? v : 0.0f;
    v = v < 255.0f ? v : 255.0f;
    return static_cast<uint32_t>(static_cast<int>(v + 0.5f));
}

// Takes studio-range luma and chroma differences already centred on 0. Luma 16 without chroma is
// black; with c.k = 255 / 219, luma 235 gives 219 * 255 / 219 = 255. Sums outside 0 to 255, which
// strong chroma can produce, are clamped per channel. The pixel is always opaque.
inline uint32_t yuvPixel(float y, float d, float e, const YuvCoefficients& c) {
    const float l = c.k * (y - 16.0f);
    const uint32_t r = toLevel(l + c.rv * e);
    const uint32_t g = toLevel(l - c.gu * d - c.gv * e);
    const uint32_t b = toLevel(l + c.bu * d);
    return b | (g << 8) | (r << 16) | 0xff000000u;
}

// Pixel pairs with their shared chroma; yStep/cStep are the byte distances between
// luma samples and between chroma samples.
template <int yStep, int cStep>
inline void yuvPairs(const uint8_t* __restrict y, const uint8_t* __restrict u, const uint8_t* __restrict v, int n,
                     const YuvCoefficients& c, uint8_t* __restrict bgra) {
    PixelWord* out = reinterpret_cast<PixelWord*>(bgra);
    const int pairs = n / 2;
    KALMO_INDEPENDENT
    for (int j = 0; j < pairs; ++j) {
        // Stored chroma has 128 as its neutral value, so a grey pixel gets 0 here and its three
        // channels come out equal.
        const float d = static_cast<float>(u[cStep * j]) - 128.0f;
        const float e = static_cast<float>(v[cStep * j]) - 128.0f;
        out[2 * j] = yuvPixel(static_cast<float>(y[yStep * 2 * j]), d, e, c);
        out[2 * j + 1] = yuvPixel(static_cast<float>(y[yStep * (2 * j + 1)]), d, e, c);
    }
    // The last pixel of an odd row has a chroma sample to itself: for n = 5 there are 2 pairs, and
    // pixel 4 reads chroma sample 2. The chroma row must therefore hold (n + 1) / 2 samples.
    if (n % 2) {
        const int j = pairs;
        out[2 * j] = yuvPixel(static_cast<float>(y[yStep * 2 * j]), static_cast<float>(u[cStep * j]) - 128.0f,
                              static_cast<float>(v[cStep * j]) - 128.0f, c);
    }
}
} // namespace

// U and V alternate in one row, so each is found every second byte, V starting one byte after U.
KALMO_VECTOR_CLONES
void yuvRowNV12(const uint8_t* y, const uint8_t* uv, int n, const YuvCoefficients& c, uint8_t* bgra) {
    yuvPairs<1, 2>(y, uv, uv + 1, n, c, bgra);
}

// U and V have rows of their own with neighbouring samples, hence steps of 1 throughout.
KALMO_VECTOR_CLONES
void yuvRowPlanar(const uint8_t* y, const uint8_t* u, const uint8_t* v, int n, const YuvCoefficients& c,
                  uint8_t* bgra) {
    yuvPairs<1, 1>(y, u, v, n, c, bgra);
}

// Four bytes Y U Y V hold two pixels. Pixel 3 reads its luma at byte 6 and shares the U at byte 5
// and the V at byte 7 with pixel 2.
KALMO_VECTOR_CLONES
void yuvRowYUYV(const uint8_t* packed, int n, const YuvCoefficients& c, uint8_t* bgra) {
    yuvPairs<2, 4>(packed, packed + 1, packed + 3, n, c, bgra);
}

// The same spacing with the order U Y V Y, so only the starting offsets differ.
KALMO_VECTOR_CLONES
void yuvRowUYVY(const uint8_t* packed, int n, const YuvCoefficients& c, uint8_t* bgra) {
    yuvPairs<2, 4>(packed + 1, packed, packed + 2, n, c, bgra);
}

namespace {
enum class Spill { none, green, blue };

// One loop per spill case and per edge shape keeps branches out of the pixel loop.
template <Spill spillKind, bool hardEdge>
inline void keyLoop(PlaneRow px, int n, const ChromaKeyKernelParams& p) {
    float* __restrict r = px.r;
    float* __restrict g = px.g;
    float* __restrict b = px.b;
    float* __restrict a = px.a;
    // The key is reduced to its blue and red differences from luma, so that shadows on the
    // backdrop count less than a change of hue. Pure green has luma 0.587 and both differences at
    // -0.587.
    const float yk = 0.299f * p.keyRed + 0.587f * p.keyGreen + 0.114f * p.keyBlue;
    const float ckb = p.keyBlue - yk;
    const float ckr = p.keyRed - yk;
    const float tol = p.tolerance;
    // A hard edge never uses the softness, which may be 0 there, so the division is left out.
    const float invSoft = hardEdge ? 0.0f : 1.0f / p.softness;
    const float spill = p.spill;
    KALMO_INDEPENDENT
    for (int i = 0; i < n; ++i) {
        float rr = r[i], gg = g[i], bb = b[i];
        const float y = 0.299f * rr + 0.587f * gg + 0.114f * bb;
        const float db = (bb - y) - ckb;
        const float dr = (rr - y) - ckr;
        // Distance from the key in the plane of the two differences. Against pure green, any grey
        // has both differences at 0 and lies about 0.83 away.
        const float d = std::sqrt(db * db + dr * dr);
        float alpha;
        if constexpr (hardEdge) {
            alpha = d > tol ? 1.0f : 0.0f;
        } else {
            // Up to the tolerance a pixel is clear, beyond tolerance plus softness it is solid,
            // with a smooth curve between. With tolerance 0.3 and softness 0.2, a distance of 0.35
            // gives t = 0.25 and alpha 0.0625 * 2.5, about 0.156.
            float t = (d - tol) * invSoft;
            t = t < 0.0f ? 0.0f : t;
            t = t > 1.0f ? 1.0f : t;
            alpha = t * t * (3.0f - 2.0f * t);
        }
        // Spill is taken out only after the distance was measured; done earlier, it would move the
        // backdrop away from the key colour.
        if constexpr (spillKind == Spill::green) {
            const float m = rr > bb ? rr : bb;
            // Green is pulled towards the larger of red and blue, and never raised. With red 0.2,
            // green 0.8 and blue 0.3, a spill of 1 gives 0.3 and a spill of 0.5 gives 0.55.
            const float lim = gg < m ? gg : m;
            gg = gg + (lim - gg) * spill;
        } else if constexpr (spillKind == Spill::blue) {
            const float m = rr > gg ? rr : gg;
            const float lim = bb < m ? bb : m;
            bb = bb + (lim - bb) * spill;
        }
        // Colour leaves premultiplied, as sourceOver() expects. The alpha the row came with is
        // replaced without being read, so earlier transparency does not carry through.
        r[i] = rr * alpha;
        g[i] = gg * alpha;
        b[i] = bb * alpha;
        a[i] = alpha;
    }
}

template <Spill s>
KALMO_VECTOR_CLONES void keyRow(PlaneRow px, int n, const ChromaKeyKernelParams& p, bool hard) {
    // Decided once per row, so the pixel loop holds no test of the edge shape.
    if (hard)
        keyLoop<s, true>(px, n, p);
    else
        keyLoop<s, false>(px, n, p);
}
} // namespace

void chromaKey(PlaneRow pixels, int n, const ChromaKeyKernelParams& p) {
    // Written as a negation so that NaN, like 0 or a negative softness, selects the hard edge.
    const bool hard = !(p.softness > 0.0f);
    // Spill removal needs one channel strictly above both others. A yellow key of (1, 1, 0) or a
    // grey one has no such channel and leaves colours alone apart from the keying.
    if (p.keyGreen > p.keyRed && p.keyGreen > p.keyBlue)
        keyRow<Spill::green>(pixels, n, p, hard);
    else if (p.keyBlue > p.keyRed && p.keyBlue > p.keyGreen)
        keyRow<Spill::blue>(pixels, n, p, hard);
    else
        keyRow<Spill::none>(pixels, n, p, hard);
}

// Lets the blurred row shine into the soft edges of the foreground. Only colour changes; the
// foreground's alpha is read but not written.
KALMO_VECTOR_CLONES
void lightWrap(PlaneRow foreground, ConstPlaneRow blurred, int n, float amount) {
    float* __restrict fr = foreground.r;
    float* __restrict fg = foreground.g;
    float* __restrict fb = foreground.b;
    const float* __restrict fa = foreground.a;
    const float* __restrict br = blurred.r;
    const float* __restrict bg = blurred.g;
    const float* __restrict bb = blurred.b;
    KALMO_INDEPENDENT
    for (int i = 0; i < n; ++i) {
        // This is 0 at alpha 0 and 1 and peaks at 0.5, so clear and solid pixels stay untouched.
        // With alpha 0.5 and amount 0.6, the share of blurred colour becomes 1 * 0.6 * 0.5 = 0.3.
        float e = 1.0f - std::fabs(2.0f * fa[i] - 1.0f);
        e = e < 0.0f ? 0.0f : (e > 1.0f ? 1.0f : e);
        e = e * amount * fa[i];
        const float k = 1.0f - e;
        fr[i] = fr[i] * k + br[i] * e;
        fg[i] = fg[i] * k + bg[i] * e;
        fb[i] = fb[i] * k + bb[i] * e;
    }
}

// Samples between two source rows. The offsets count pixels, not bytes, and name the left and
// right neighbour of each output pixel; fx weighs those two, while the single fy weighs the rows
// for the whole line. The caller keeps the offsets inside the rows.
KALMO_VECTOR_CLONES
void bilinearBGRA8(const uint8_t* __restrict row0, const uint8_t* __restrict row1, const int* __restrict offset0,
                   const int* __restrict offset1, const float* __restrict fx, float fy, int n, PlaneRow out) {
    const PixelWord* w0 = reinterpret_cast<const PixelWord*>(row0);
    const PixelWord* w1 = reinterpret_cast<const PixelWord*>(row1);
    float* __restrict r = out.r;
    float* __restrict g = out.g;
    float* __restrict b = out.b;
    float* __restrict a = out.a;
    KALMO_INDEPENDENT
    for (int i = 0; i < n; ++i) {
        const uint32_t q00 = w0[offset0[i]], q01 = w0[offset1[i]];
        const uint32_t q10 = w1[offset0[i]], q11 = w1[offset1[i]];
        const float f = fx[i];
        auto blend = [&](int shift) {
            const float p00 = float((q00 >> shift) & 0xffu), p01 = float((q01 >> shift) & 0xffu);
            const float p10 = float((q10 >> shift) & 0xffu), p11 = float((q11 >> shift) & 0xffu);
            // With 100 and 200 above, 205 twice below, f = 0.25 and fy = 0.5, the rows give 125
            // and 205, and their middle 165 becomes about 0.647.
            const float top = p00 + (p01 - p00) * f;
            const float bottom = p10 + (p11 - p10) * f;
            return (top + (bottom - top) * fy) * inv255;
        };
        b[i] = blend(0);
        g[i] = blend(8);
        r[i] = blend(16);
        a[i] = blend(24);
    }
}

// Adds one weighted plane onto what dst already holds, so dst must be set, usually to zero, before
// the first of several calls. Weights that sum to 1 make the total a weighted mean.
KALMO_VECTOR_CLONES
void addScaled(const float* __restrict src, int n, float w, float* __restrict dst) {
    KALMO_INDEPENDENT
    for (int i = 0; i < n; ++i) dst[i] += src[i] * w;
}

namespace {
// BT.709 from full-range R, G, B (0 to 255) to studio range: luma 16 to 235 and chroma
// 16 to 240 around 128, in 8-bit units; `scale` lifts them to 10 bits (4).
constexpr float kr = 0.2126f, kb = 0.0722f, kg = 1.0f - kr - kb;
constexpr float yScale = 219.0f / 255.0f, cScale = 224.0f / 255.0f;
constexpr float uR = -kr / (2.0f * (1.0f - kb)), uG = -kg / (2.0f * (1.0f - kb)), uB = 0.5f;
constexpr float vR = 0.5f, vG = -kg / (2.0f * (1.0f - kr)), vB = -kb / (2.0f * (1.0f - kr));

inline float lumaOf(float r, float g, float b, float scale) {
    // The half is there for the callers, whose casts truncate. White at scale 4 gives 64 + 876 =
    // 940, black gives 64.
    return 16.0f * scale + 0.5f + (kr * r + kg * g + kb * b) * (yScale * scale);
}
inline float chromaU(float r, float g, float b, float scale) {
    return 128.0f * scale + 0.5f + (uR * r + uG * g + uB * b) * (cScale * scale);
}
inline float chromaV(float r, float g, float b, float scale) {
    return 128.0f * scale + 0.5f + (vR * r + vG * g + vB * b) * (cScale * scale);
}
inline float channel(uint32_t q, int shift) { return static_cast<float>((q >> shift) & 0xffu); }
} // namespace

// Luma is written per pixel, chroma once per pair, so a row of 1920 gives 1920 luma and 960
// samples each of U and V. Alpha is ignored: premultiplied colour goes out as if it lay over
// black.
KALMO_VECTOR_CLONES
void bgraRowToYuv422p10(const uint8_t* __restrict bgra, int n, uint16_t* __restrict y, uint16_t* __restrict u,
                        uint16_t* __restrict v) {
    const PixelWord* words = reinterpret_cast<const PixelWord*>(bgra);
    KALMO_INDEPENDENT
    for (int i = 0; i < n; ++i) {
        const uint32_t q = words[i];
        y[i] = static_cast<uint16_t>(static_cast<int>(lumaOf(channel(q, 16), channel(q, 8), channel(q, 0), 4.0f)));
    }
    KALMO_INDEPENDENT
    for (int i = 0; i < n / 2; ++i) {
        const uint32_t q0 = words[2 * i], q1 = words[2 * i + 1];
        // The conversion is linear, so averaging the colours first gives the mean of the two
        // chroma values with half the conversions.
        const float r = 0.5f * (channel(q0, 16) + channel(q1, 16));
        const float g = 0.5f * (channel(q0, 8) + channel(q1, 8));
        const float b = 0.5f * (channel(q0, 0) + channel(q1, 0));
        u[i] = static_cast<uint16_t>(static_cast<int>(chromaU(r, g, b, 4.0f)));
        v[i] = static_cast<uint16_t>(static_cast<int>(chromaV(r, g, b, 4.0f)));
    }
}

KALMO_VECTOR_CLONES
void bgraRowToYuva444p10(const uint8_t* __restrict bgra, int n, uint16_t* __restrict y, uint16_t* __restrict u,
                         uint16_t* __restrict v, uint16_t* __restrict a) {
    const PixelWord* words = reinterpret_cast<const PixelWord*>(bgra);
    KALMO_INDEPENDENT
    for (int i = 0; i < n; ++i) {
        const uint32_t q = words[i];
        const uint32_t alpha = q >> 24;
        // Our pictures carry premultiplied colour; a movie with alpha keeps it straight,
        // so colour is divided by alpha again (a clear pixel keeps black).
        const float unpremultiply = alpha != 0 ? 255.0f / static_cast<float>(alpha) : 0.0f;
        // Colour brighter than its alpha would pass the top after the division: red 120 at alpha
        // 100 gives 306 and is held at 255, which keeps luma and chroma in range.
        const float r = std::min(255.0f, channel(q, 16) * unpremultiply);
        const float g = std::min(255.0f, channel(q, 8) * unpremultiply);
        const float b = std::min(255.0f, channel(q, 0) * unpremultiply);
        y[i] = static_cast<uint16_t>(static_cast<int>(lumaOf(r, g, b, 4.0f)));
        u[i] = static_cast<uint16_t>(static_cast<int>(chromaU(r, g, b, 4.0f)));
        v[i] = static_cast<uint16_t>(static_cast<int>(chromaV(r, g, b, 4.0f)));
        // 0 to 255 onto 0 to 1023.
        a[i] = static_cast<uint16_t>((alpha << 2) | (alpha >> 6));
    }
}

// Takes two rows at once because each chroma sample covers a block of 2 x 2 pixels. Each luma row
// receives n samples, each chroma row n / 2. Scale 1 keeps the results in 8 bits, and alpha is
// ignored.
KALMO_VECTOR_CLONES
void bgraRowsToYuv420p(const uint8_t* __restrict bgra0, const uint8_t* __restrict bgra1, int n,
                       uint8_t* __restrict y0, uint8_t* __restrict y1, uint8_t* __restrict u,
                       uint8_t* __restrict v) {
    const PixelWord* w0 = reinterpret_cast<const PixelWord*>(bgra0);
    const PixelWord* w1 = reinterpret_cast<const PixelWord*>(bgra1);
    KALMO_INDEPENDENT
    for (int i = 0; i < n; ++i) {
        const uint32_t p = w0[i], q = w1[i];
        y0[i] = static_cast<uint8_t>(static_cast<int>(lumaOf(channel(p, 16), channel(p, 8), channel(p, 0), 1.0f)));
        y1[i] = static_cast<uint8_t>(static_cast<int>(lumaOf(channel(q, 16), channel(q, 8), channel(q, 0), 1.0f)));
    }
    KALMO_INDEPENDENT
    for (int i = 0; i < n / 2; ++i) {
        const uint32_t p0 = w0[2 * i], p1 = w0[2 * i + 1], q0 = w1[2 * i], q1 = w1[2 * i + 1];
        // The mean of the block: reds of 255, 255, 0 and 0 give 127.5, kept as a fraction until
        // chroma is rounded.
        const float r = 0.25f * (channel(p0, 16) + channel(p1, 16) + channel(q0, 16) + channel(q1, 16));
        const float g = 0.25f * (channel(p0, 8) + channel(p1, 8) + channel(q0, 8) + channel(q1, 8));
        const float b = 0.25f * (channel(p0, 0) + channel(p1, 0) + channel(q0, 0) + channel(q1, 0));
        u[i] = static_cast<uint8_t>(static_cast<int>(chromaU(r, g, b, 1.0f)));
        v[i] = static_cast<uint8_t>(static_cast<int>(chromaV(r, g, b, 1.0f)));
    }
}

} // namespace kalmo::kernels
