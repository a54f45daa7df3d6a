/*
 * Splits a BGRA picture into bands of rows and has the row kernels write each band straight into
 * the caller's planes. convert() first asks accepts(), then runs one lambda per band, on the pool
 * when there is one and more than one band, otherwise in a plain loop. Bands share only the
 * read-only source and write separate rows, so they need no lock between them.
 */
#include "render/EncoderInputConverter.h"

#include "render/PixelKernels.h"
#include "render/RenderWorkerPool.h"

#include <algorithm>

namespace kalmo {

namespace {
// Strides count bytes even for 16-bit samples, so the offset is added to the byte pointer before
// the cast to T.
template <typename T>
T* row(std::uint8_t* const planes[4], const int strides[4], int plane, int y) {
    return reinterpret_cast<T*>(planes[plane] + static_cast<std::ptrdiff_t>(y) * strides[plane]);
}
} // namespace

// The clamp turns zero or negative counts into 1, which needs no pool. pool_ reads threads_, so
// threads_ must stay declared first.
EncoderInputConverter::EncoderInputConverter(int threads)
    : threads_(std::max(1, threads)),
      pool_(threads_ > 1 ? std::make_unique<RenderWorkerPool>(threads_) : nullptr) {}

// Defined here, where RenderWorkerPool is complete; the header only forward-declares it.
EncoderInputConverter::~EncoderInputConverter() = default;

bool EncoderInputConverter::accepts(const Frame& frame, int width, int height) {
    return frame.format() == PixelFormat::BGRA && width > 0 && height > 0 && width % 2 == 0 && height % 2 == 0 &&
           (frame.width() == width || frame.width() == width + 1) &&
           (frame.height() == height || frame.height() == height + 1);
}

bool EncoderInputConverter::convert(const Frame& frame, EncoderPictureLayout layout, int width, int height,
                                    std::uint8_t* const planes[4], const int strides[4]) {
    // Even sizes matter below: the 4:2:0 case reads and writes row y + 1, which stays below an
    // even height.
    if (!accepts(frame, width, height)) return false;
    const auto source = [&](int y) { return frame.data() + static_cast<std::ptrdiff_t>(y) * frame.stride(); };
    // Rounded up: 1080 rows make 34 bands, the last holding 24 rows.
    const int bands = (height + bandRows - 1) / bandRows;
    auto band = [&](int b) {
        const int end = std::min(height, (b + 1) * bandRows);
        for (int y = b * bandRows; y < end; ++y) {
            switch (layout) {
            case EncoderPictureLayout::yuv422p10:
                kernels::bgraRowToYuv422p10(source(y), width, row<std::uint16_t>(planes, strides, 0, y),
                                            row<std::uint16_t>(planes, strides, 1, y),
                                            row<std::uint16_t>(planes, strides, 2, y));
                break;
            case EncoderPictureLayout::yuva444p10:
                kernels::bgraRowToYuva444p10(source(y), width, row<std::uint16_t>(planes, strides, 0, y),
                                             row<std::uint16_t>(planes, strides, 1, y),
                                             row<std::uint16_t>(planes, strides, 2, y),
                                             row<std::uint16_t>(planes, strides, 3, y));
                break;
            case EncoderPictureLayout::yuv420p:
                // Bands hold an even number of rows, so pairs never straddle two bands.
                if (y % 2 == 0)
                    kernels::bgraRowsToYuv420p(source(y), source(y + 1), width, row<std::uint8_t>(planes, strides, 0, y),
                                               row<std::uint8_t>(planes, strides, 0, y + 1),
                                               row<std::uint8_t>(planes, strides, 1, y / 2),
                                               row<std::uint8_t>(planes, strides, 2, y / 2));
                break;
            }
        }
    };
    if (pool_ && bands > 1)
        pool_->run(bands, band);
    else
        for (int b = 0; b < bands; ++b) band(b);
    return true;
}

} // namespace kalmo
