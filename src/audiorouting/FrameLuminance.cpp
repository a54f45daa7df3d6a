/*
 * Averages a picture's brightness from its raw bytes, with the pixel format deciding which bytes
 * count. BGRA sums three colours and weights them; the YUV formats sum their luma bytes in
 * sumBytes() and rescale the average in videoRange().
 */
#include "audiorouting/FrameLuminance.h"

#include <algorithm>
#include <cstdint>

namespace kalmo {

namespace {

// The sum of every `step`-th byte from `first` on, over every row of a plane.
std::uint64_t sumBytes(const Frame& frame, int plane, int rowBytes, int first, int step) {
    std::uint64_t total = 0;
    const int rows = frame.planeHeight(plane);
    for (int y = 0; y < rows; ++y) {
        // Rows are reached by the stride, which may exceed the bytes in use, and the offset is
        // widened before multiplying so that it cannot overflow an int.
        const std::uint8_t* row = frame.data(plane) + static_cast<std::ptrdiff_t>(y) * frame.stride(plane);
        std::uint32_t rowTotal = 0;  // a row of at most 16384 bytes cannot overflow it
        for (int x = first; x < rowBytes; x += step) rowTotal += row[x];
        total += rowTotal;
    }
    return total;
}

// An average of 125.5 gives 109.5 / 219 = 0.5; values outside 16 to 235 are clamped.
double videoRange(double averageLuma) { return std::clamp((averageLuma - 16.0) / 219.0, 0.0, 1.0); }

} // namespace

std::optional<double> frameLuminance(const Frame& frame) {
    const int w = frame.width();
    const int h = frame.height();
    if (w <= 0 || h <= 0) return std::nullopt;
    const double pixels = static_cast<double>(w) * h;
    switch (frame.format()) {
    case PixelFormat::BGRA: {
        std::uint64_t sums[3] = {0, 0, 0};
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* p = frame.data(0) + static_cast<std::ptrdiff_t>(y) * frame.stride(0);
            std::uint32_t row[3] = {0, 0, 0};
            for (int x = 0; x < w; ++x, p += 4) {
                row[0] += p[0];
                row[1] += p[1];
                row[2] += p[2];
            }
            for (int c = 0; c < 3; ++c) sums[c] += row[c];
        }
        const double b = static_cast<double>(sums[0]), g = static_cast<double>(sums[1]), r = static_cast<double>(sums[2]);
        // The weights add up to 1, so all white gives 1 and pure green 0.7152.
        return (0.2126 * r + 0.7152 * g + 0.0722 * b) / (255.0 * pixels);
    }
    case PixelFormat::NV12:
    case PixelFormat::YUV420P:
        return videoRange(static_cast<double>(sumBytes(frame, 0, w, 0, 1)) / pixels);
    case PixelFormat::YUYV422:
        // Each pixel takes two bytes, luma first: a row 4 pixels wide is read at bytes 0, 2, 4 and
        // 6.
        return videoRange(static_cast<double>(sumBytes(frame, 0, 2 * w, 0, 2)) / pixels);
    case PixelFormat::UYVY422:
        // Here luma comes second, so the same row is read at bytes 1, 3, 5 and 7.
        return videoRange(static_cast<double>(sumBytes(frame, 0, 2 * w, 1, 2)) / pixels);
    }
    return std::nullopt;
}

} // namespace kalmo
