#pragma once

#include "model/FrameRate.h"
#include "platform/ndi/Sender.h"
#include "render/EncoderInputConverter.h"
#include "render/HXEncoder.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace kalmo {

// H.264 for NDI HX: libx264 through libavcodec, tuned for zero latency (no B-frames, no
// look-ahead: one frame in, one frame out), and the compressed packet that carries each
// frame: a 44-byte header, the frame's NAL units in Annex-B form, and with key frames the
// stream's parameter sets as extra data. One encoder per sender and frame size; its
// frame rate and rate control are fixed when it is made.
class HXVideoEncoder final : public HXEncoder {
public:
    struct EncodedFrame {
        std::vector<std::uint8_t> data;       // Annex-B, 4-byte start codes
        std::vector<std::uint8_t> extraData;  // key frames only: the parameter sets
        bool keyFrame = false;
        std::int64_t pts100ns = 0;
    };

    // Sliced threads: on two, 1080p60 fell behind (49 frames/s); four hold 60 with room.
    static constexpr int defaultThreads = 4;

    // Null when the compressor cannot be made (`error` says why). `instance` may be null
    // for an encoder that only compresses (encodeFrame()).
    static std::unique_ptr<HXVideoEncoder> create(ndi::Sender* instance, int width, int height,
                                                  FrameRate rate, QString& error,
                                                  int threads = defaultThreads);
    ~HXVideoEncoder() override;

    bool encode(const Frame& frame, bool forceKeyFrame) override;
    int consecutiveEncodeFailures() const override { return consecutiveEncodeFailures_; }

    // Compresses one BGRA frame of the encoder's size; the first frame is always a key
    // frame. Counts the frame; does not count failures.
    std::optional<EncodedFrame> encodeFrame(const Frame& frame, bool forceKeyFrame);
    // Sends one compressed frame through the instance as a scatter of header, data and
    // (when present) extra data.
    bool sendCompressed(const EncodedFrame& encoded);

    int width() const { return width_; }
    int height() const { return height_; }
    std::int64_t frameCount() const { return frameCount_; }

    // Average bit rate: 11 Mbit/s per 1920 x 1080 of picture area, at least 2 Mbit/s.
    static std::int64_t averageBitRate(int width, int height);
    // Largest distance between key frames: two seconds of frames.
    static int keyFrameInterval(FrameRate rate);
    // Presentation time of frame k in 100 ns units, exact to the unit (no drift).
    static std::int64_t presentationTime100ns(std::int64_t frameIndex, FrameRate rate);
    // The NAL units of an Annex-B stream (3- or 4-byte start codes), without start codes.
    static std::vector<std::span<const std::uint8_t>> nalUnits(std::span<const std::uint8_t> stream);
    // The units again, each after a 4-byte start code.
    static std::vector<std::uint8_t> annexB(const std::vector<std::span<const std::uint8_t>>& units);
    // The packet header of a compressed frame.
    static ndi::CompressedPacketHeader packetHeader(const EncodedFrame& encoded);
    // The video description that goes with a compressed frame.
    static ndi::VideoFrame compressedVideoFrame(int width, int height, FrameRate rate,
                                                std::int64_t pts100ns);

private:
    HXVideoEncoder(ndi::Sender* instance, int width, int height, FrameRate rate);
    bool open(int threads, QString& error);

    ndi::Sender* const instance_;
    const int width_;
    const int height_;
    const FrameRate rate_;
    int consecutiveEncodeFailures_ = 0;
    std::int64_t frameCount_ = 0;

    AVCodecContext* codec_ = nullptr;
    AVFrame* picture_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::unique_ptr<EncoderInputConverter> converter_;
    std::vector<std::uint8_t> parameterSets_;
};

} // namespace kalmo
