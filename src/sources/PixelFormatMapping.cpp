/*
 * Translates pixel layouts to and from FFmpeg's with two switches that mirror each other, so a new
 * layout needs a case in both.
 */
#include "sources/PixelFormatMapping.h"

namespace kalmo {

AVPixelFormat avPixelFormatOf(PixelFormat format) {
    switch (format) {
    case PixelFormat::BGRA: return AV_PIX_FMT_BGRA;
    case PixelFormat::NV12: return AV_PIX_FMT_NV12;
    case PixelFormat::YUYV422: return AV_PIX_FMT_YUYV422;
    case PixelFormat::UYVY422: return AV_PIX_FMT_UYVY422;
    case PixelFormat::YUV420P: return AV_PIX_FMT_YUV420P;
    }
    // Reached only by a value outside the cases above.
    return AV_PIX_FMT_NONE;
}

std::optional<PixelFormat> pixelFormatOf(AVPixelFormat format) {
    switch (format) {
    case AV_PIX_FMT_BGRA: return PixelFormat::BGRA;
    case AV_PIX_FMT_NV12: return PixelFormat::NV12;
    case AV_PIX_FMT_YUYV422: return PixelFormat::YUYV422;
    case AV_PIX_FMT_UYVY422: return PixelFormat::UYVY422;
    case AV_PIX_FMT_YUV420P: return PixelFormat::YUV420P;
    // FFmpeg has many more layouts; AV_PIX_FMT_RGBA, for one, ends here.
    default: return std::nullopt;
    }
}

} // namespace kalmo
