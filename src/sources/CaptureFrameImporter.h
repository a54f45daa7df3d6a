#pragma once

#include "core/Frame.h"
#include "core/FramePool.h"

#include <memory>

struct AVFrame;
struct SwsContext;

namespace kalmo {

// Copies decoded device pictures into pooled frames. Layouts we keep (NV12, YUYV 4:2:2,
// UYVY 4:2:2, YUV 4:2:0 planar, BGRA) are copied as they are; any other layout (for
// instance the full-range YUV of a JPEG-compressing camera) is converted to opaque
// BGRA. Sizes are checked before anything is allocated.
class CaptureFrameImporter {
public:
    // The largest picture side a capture device may deliver.
    static constexpr int maxExtent = 8192;

    CaptureFrameImporter();
    ~CaptureFrameImporter();
    CaptureFrameImporter(const CaptureFrameImporter&) = delete;
    CaptureFrameImporter& operator=(const CaptureFrameImporter&) = delete;

    static bool sizeAllowed(int width, int height);

    // Null when the size is outside the bound or the layout cannot be read.
    FramePtr import(const AVFrame& picture);

private:
    FramePtr acquire(PixelFormat format, int width, int height);

    struct ConversionKey {
        int layout = -1;
        int width = 0;
        int height = 0;
        bool fullRange = false;
        bool operator==(const ConversionKey&) const = default;
    };

    std::unique_ptr<FramePool> pool_;
    SwsContext* sws_ = nullptr;
    ConversionKey swsKey_;
};

} // namespace kalmo
