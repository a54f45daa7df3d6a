#pragma once

#include "core/Frame.h"

#include <cstdint>
#include <memory>

namespace kalmo {

class RenderWorkerPool;

// The YUV layouts our encoders take.
enum class EncoderPictureLayout {
    yuv420p,     // 8-bit 4:2:0 (H.264, H.265)
    yuv422p10,   // 10-bit 4:2:2 (ProRes 422)
    yuva444p10,  // 10-bit 4:4:4 with alpha (ProRes 4444)
};

// Turns composed BGRA pictures into the planes an encoder takes (studio-range BT.709,
// chroma averaged over the pixels it covers), in bands of rows shared by `threads`
// threads (the caller counts as one). Measured against libswscale on the same
// pictures, these loops take about a third of its time, so an encoder's own thread
// keeps up alone at 1080p. One caller at a time.
class EncoderInputConverter {
public:
    static constexpr int bandRows = 32;

    explicit EncoderInputConverter(int threads = 1);
    ~EncoderInputConverter();
    EncoderInputConverter(const EncoderInputConverter&) = delete;
    EncoderInputConverter& operator=(const EncoderInputConverter&) = delete;

    int threads() const { return threads_; }

    // Whether `frame` can be converted here to a picture of width x height (both even):
    // a BGRA frame of that size, or one pixel more on a side, whose odd last row or
    // column is left out.
    static bool accepts(const Frame& frame, int width, int height);
    // Converts the top-left width x height of `frame` into planes (Y, U, V and, for
    // yuva444p10, A) with strides in bytes. False, with nothing written, when the frame
    // is not accepted.
    bool convert(const Frame& frame, EncoderPictureLayout layout, int width, int height,
                 std::uint8_t* const planes[4], const int strides[4]);

private:
    int threads_;
    std::unique_ptr<RenderWorkerPool> pool_;
};

} // namespace kalmo
