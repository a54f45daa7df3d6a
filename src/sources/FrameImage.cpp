/*
 * Turns a frame into a QImage with its own pixels. BGRA frames are copied directly, while other
 * layouts go through a swscale context made for this one call, at unchanged size. If the image,
 * the context or the full set of rows cannot be had, the result is a null image.
 */
#include "sources/FrameImage.h"

#include "sources/PixelFormatMapping.h"

#include <QtEndian>
#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

namespace kalmo {

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN,
              "Format_ARGB32_Premultiplied is BGRA in memory only on little-endian machines");

QImage bgraImageOf(const Frame& frame) {
    const int w = frame.width(), h = frame.height();
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return {};
    if (frame.format() == PixelFormat::BGRA) {
        // Rows are copied singly because the two strides may differ: at width 100 each copy moves
        // 400 bytes and leaves out any padding.
        for (int y = 0; y < h; ++y)
            std::memcpy(image.scanLine(y), frame.data(0) + static_cast<std::ptrdiff_t>(y) * frame.stride(0),
                        static_cast<size_t>(w) * 4);
        return image;
    }
    SwsContext* sws = sws_getContext(w, h, avPixelFormatOf(frame.format()), w, h, AV_PIX_FMT_BGRA,
                                     SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!sws) return {};
    const uint8_t* src[4] = {};
    int srcStride[4] = {};
    for (int p = 0; p < frame.planeCount(); ++p) {
        src[p] = frame.data(p);
        srcStride[p] = frame.stride(p);
    }
    uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
    int dstStride[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
    const int rows = sws_scale(sws, src, srcStride, 0, h, dst, dstStride);
    sws_freeContext(sws);
    if (rows != h) return {};
    return image;
}

} // namespace kalmo
