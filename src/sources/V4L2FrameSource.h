#pragma once

#include "sources/CaptureFrameImporter.h"
#include "sources/CaptureFrameSource.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;

namespace kalmo {

// Reads a V4L2 device through libavdevice's "v4l2" input, in the device's own format
// and size, without blocking (so a stop is never held up by a stalled device). Raw
// pictures pass through the rawvideo decoder, compressed ones (JPEG cameras) through
// their own decoder.
class V4L2FrameSource final : public CaptureFrameSource {
public:
    V4L2FrameSource();
    ~V4L2FrameSource() override;
    V4L2FrameSource(const V4L2FrameSource&) = delete;
    V4L2FrameSource& operator=(const V4L2FrameSource&) = delete;

    bool open(const CaptureDeviceInfo& device, QString& error) override;
    ReadStatus read(FramePtr& frame, QString& error) override;
    void close() override;

private:
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* picture_ = nullptr;
    int stream_ = -1;
    CaptureFrameImporter importer_;
};

} // namespace kalmo
