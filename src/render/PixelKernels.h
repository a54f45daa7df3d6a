#pragma once

#include <cstdint>

namespace kalmo {

// Row pointers of the four float planes of premultiplied colour, 0 to 1.
struct PlaneRow {
    float* r;
    float* g;
    float* b;
    float* a;
};

struct ConstPlaneRow {
    const float* r;
    const float* g;
    const float* b;
    const float* a;
    ConstPlaneRow(const float* r_, const float* g_, const float* b_, const float* a_)
        : r(r_), g(g_), b(b_), a(a_) {}
    ConstPlaneRow(const PlaneRow& p) : r(p.r), g(p.g), b(p.b), a(p.a) {}
};

// Key parameters reduced to what the per-pixel loop needs.
struct ChromaKeyKernelParams {
    float keyRed = 0, keyGreen = 1, keyBlue = 0;
    float tolerance = 0.28f, softness = 0.12f, spill = 0.5f;
};

// Video-range YUV to RGB: R = k*(Y-16) + rv*(V-128), G = k*(Y-16) - gu*(U-128) -
// gv*(V-128), B = k*(Y-16) + bu*(U-128).
struct YuvCoefficients {
    float k, rv, gu, gv, bu;
};

// Per-pixel loops over n pixels of a row, written so the compiler vectorises them.
namespace kernels {

void unpackBGRA8(const uint8_t* bgra, int n, PlaneRow out);
void packBGRA8(ConstPlaneRow in, int n, uint8_t* bgra);
void fill(PlaneRow out, int n, float r, float g, float b, float a);
void zero(PlaneRow out, int n);
void copy(ConstPlaneRow in, int n, PlaneRow out);
// dst = src + dst * (1 - src.a)
void sourceOver(ConstPlaneRow src, int n, PlaneRow dst);
// topAndOut = topAndOut + colour * (1 - topAndOut.a)
void overColor(PlaneRow topAndOut, int n, float r, float g, float b, float a);
// fromAndOut = fromAndOut * (1 - t) + to * t
void dissolve(PlaneRow fromAndOut, ConstPlaneRow to, int n, float t);
// The key's alpha rises smoothly from the tolerance to tolerance + softness; a
// softness of 0 or less is a hard step (transparent up to and including the
// tolerance, opaque beyond).
// out = from * (1 - t) + to * t, straight from two BGRA8 rows (the same values as
// unpacking both and dissolving).
void dissolveBGRA8(const uint8_t* from, const uint8_t* to, int n, float t, PlaneRow out);
void chromaKey(PlaneRow pixels, int n, const ChromaKeyKernelParams& p);
void lightWrap(PlaneRow foreground, ConstPlaneRow blurred, int n, float amount);
// Bilinear samples of a BGRA8 picture along one output row: pixel i blends the pixels
// offset0[i] and offset1[i] (in pixels) of row0 and row1 by fx[i] across and fy down.
void bilinearBGRA8(const uint8_t* row0, const uint8_t* row1, const int* offset0, const int* offset1,
                   const float* fx, float fy, int n, PlaneRow out);
// Video-range YUV to opaque BGRA for one row of n pixels (n even or odd); each pair
// of pixels shares one chroma sample.
// NV12 (Y plane, interleaved UV plane), planar 4:2:0 (U and V planes), YUYV and UYVY.
void yuvRowNV12(const uint8_t* y, const uint8_t* uv, int n, const YuvCoefficients& c, uint8_t* bgra);
void yuvRowPlanar(const uint8_t* y, const uint8_t* u, const uint8_t* v, int n, const YuvCoefficients& c,
                  uint8_t* bgra);
void yuvRowYUYV(const uint8_t* packed, int n, const YuvCoefficients& c, uint8_t* bgra);
void yuvRowUYVY(const uint8_t* packed, int n, const YuvCoefficients& c, uint8_t* bgra);
// dst += src * w, one plane.
void addScaled(const float* src, int n, float w, float* dst);

// BGRA (full-range RGB) to studio-range BT.709 YUV for an encoder, one row of n pixels.
// 10-bit 4:2:2 (n even; each chroma sample averages its two pixels), and 10-bit 4:4:4
// with the alpha carried over.
void bgraRowToYuv422p10(const uint8_t* bgra, int n, uint16_t* y, uint16_t* u, uint16_t* v);
void bgraRowToYuva444p10(const uint8_t* bgra, int n, uint16_t* y, uint16_t* u, uint16_t* v, uint16_t* a);
// 8-bit 4:2:0 from two rows (n even): a luma row for each, one chroma row averaging
// each 2 x 2 block.
void bgraRowsToYuv420p(const uint8_t* bgra0, const uint8_t* bgra1, int n, uint8_t* y0, uint8_t* y1, uint8_t* u,
                       uint8_t* v);

} // namespace kernels
} // namespace kalmo
