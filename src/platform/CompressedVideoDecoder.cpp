/*
 * Takes one framed H.264 packet at a time, decodes it and converts the result to BGRA at the same
 * size. decode checks the header against the byte count, waits for a key frame, opens the codec on
 * first need, then sends the packet and drains the decoder. The codec, packet, frame and scaler
 * are kept between calls; since later pictures build on earlier ones, packets have to come in
 * stream order.
 */
#include "platform/CompressedVideoDecoder.h"

#include "core/Log.h"
#include "platform/NetworkLimits.h"
#include "platform/ndi/Types.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstring>

namespace kalmo {

CompressedVideoDecoder::CompressedVideoDecoder() = default;

CompressedVideoDecoder::~CompressedVideoDecoder() {
    // Each of these calls accepts null, so a decoder that was never opened passes through here as
    // well.
    sws_freeContext(scaler_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
}

bool CompressedVideoDecoder::open() {
    if (codec_) return true;
    if (failed_) return false;
    // Set in advance and cleared only on success, so a missing decoder or a failed avcodec_open2
    // is not tried again for each packet.
    failed_ = true;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) {
        qCWarning(logCategory("NetworkReceiver")) << "no H.264 decoder: compressed video is not shown";
        return false;
    }
    codec_ = avcodec_alloc_context3(codec);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!codec_ || !packet_ || !frame_) return false;
    // One picture in, one picture out, sized within the network limits.
    codec_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // Frame threading would delay the output by a picture for each extra thread.
    codec_->thread_count = 1;
    codec_->max_pixels = static_cast<std::int64_t>(NetworkLimits::maxVideoExtent) * NetworkLimits::maxVideoExtent;
    if (avcodec_open2(codec_, codec, nullptr) < 0) {
        avcodec_free_context(&codec_);
        return false;
    }
    failed_ = false;
    return true;
}

std::optional<CompressedVideoDecoder::Picture> CompressedVideoDecoder::decode(const std::byte* bytes,
                                                                              std::size_t size) {
    using Header = ndi::CompressedPacketHeader;
    if (!bytes || size < Header::byteSize || size > NetworkLimits::maxCompressedBytes) return std::nullopt;
    const Header header = Header::read(bytes);
    // The parts must fill the packet exactly: a 44-byte header, 1000 data bytes and 30 extra bytes
    // need a size of 1074. The sum is made in 64 bits so it cannot wrap round to a matching size.
    if (header.version != Header::byteSize || header.fourCC != ndi::fourCCH264 || header.dataSize == 0 ||
        static_cast<std::uint64_t>(header.dataSize) + header.extraDataSize + Header::byteSize != size)
        return std::nullopt;
    const bool keyFrame = (header.flags & 1u) != 0;
    // Other frames refer to pictures that were never decoded if the stream was joined midway.
    if (!keyFrame && !sawKeyFrame_) return std::nullopt;
    if (!open()) return std::nullopt;

    // The parameter sets go first, so the decoder knows the stream before the picture.
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes) + Header::byteSize;
    const auto* extra = data + header.dataSize;
    input_.assign(extra, extra + header.extraDataSize);
    input_.insert(input_.end(), data, data + header.dataSize);
    // FFmpeg's readers may run past the end of the data, so zeroed padding must follow it;
    // packet_->size leaves it out.
    input_.resize(input_.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);

    av_packet_unref(packet_);
    packet_->data = input_.data();
    packet_->size = static_cast<int>(input_.size() - AV_INPUT_BUFFER_PADDING_SIZE);
    packet_->pts = header.pts;
    if (keyFrame) packet_->flags |= AV_PKT_FLAG_KEY;
    const int sent = avcodec_send_packet(codec_, packet_);
    // The packet owns no buffer, so the decoder made its own copy while sending. Clearing the
    // pointer keeps packet_ from referring to input_ after it is refilled.
    packet_->data = nullptr;
    packet_->size = 0;
    if (sent < 0) return std::nullopt;
    // Set only once the decoder has taken the key frame; after a refused one, other frames are
    // still skipped.
    if (keyFrame) sawKeyFrame_ = true;

    std::optional<Picture> picture;
    while (avcodec_receive_frame(codec_, frame_) == 0) {
        const int w = frame_->width, h = frame_->height;
        if (w >= 1 && h >= 1 && w <= NetworkLimits::maxVideoExtent && h <= NetworkLimits::maxVideoExtent) {
            // The scaler is reused while size and pixel format stay the same and rebuilt when the
            // stream changes them.
            scaler_ = sws_getCachedContext(scaler_, w, h, static_cast<AVPixelFormat>(frame_->format), w, h,
                                           AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
            if (scaler_) {
                Picture p;
                p.width = w;
                p.height = h;
                // Rows are packed without padding: 1920 pixels take 7680 bytes.
                p.stride = w * 4;
                auto out = std::make_shared<LoopbackBytes>(static_cast<std::size_t>(p.stride) *
                                                           static_cast<std::size_t>(h));
                std::uint8_t* dst[4] = {reinterpret_cast<std::uint8_t*>(out->data()), nullptr, nullptr, nullptr};
                int dstStride[4] = {p.stride, 0, 0, 0};
                if (sws_scale(scaler_, frame_->data, frame_->linesize, 0, h, dst, dstStride) == h) {
                    p.bytes = std::move(out);
                    picture = std::move(p);  // the newest picture wins
                }
            }
        }
        av_frame_unref(frame_);
    }
    return picture;
}

} // namespace kalmo
