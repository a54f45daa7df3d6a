/*
 * Encodes flat-colour pictures with libx264 and joins each result into one byte vector: header,
 * encoded frame, then the codec's extradata if the frame is a key frame. The constructor opens the
 * codec and allocates one frame and one packet, which each encode call fills again and the
 * destructor frees. ok() has to hold before encode is called, since encode passes the context on
 * without testing it.
 */
#pragma once

#include "platform/ndi/Types.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <cstdint>
#include <cstring>
#include <vector>

namespace kalmo::test {

// Makes compressed video packets the way a compressed sender sends them: a 44-byte
// header, the frame in Annex-B form, and on key frames the parameter sets as extra data.
// Pictures are one flat colour given in YUV.
class H264TestEncoder {
public:
    H264TestEncoder(int width, int height) : width_(width), height_(height) {
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec) return;
        ctx_ = avcodec_alloc_context3(codec);
        ctx_->width = width;
        ctx_->height = height;
        ctx_->pix_fmt = AV_PIX_FMT_YUV420P;
        ctx_->time_base = {1, 30};
        // Without B-frames packets come out in picture order, so encode can give dts the value of
        // pts.
        ctx_->max_b_frames = 0;
        ctx_->gop_size = 300;
        // Puts the parameter sets in extradata instead of in front of key frames; encode appends
        // them from there.
        ctx_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_opt_set(ctx_->priv_data, "preset", "ultrafast", 0);
        // Stops the encoder holding pictures back; encode asks for one packet right after each
        // picture it sends.
        av_opt_set(ctx_->priv_data, "tune", "zerolatency", 0);
        if (avcodec_open2(ctx_, codec, nullptr) < 0) avcodec_free_context(&ctx_);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
    }
    ~H264TestEncoder() {
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&ctx_);
    }
    bool ok() const { return ctx_ != nullptr; }

    // One packet for one picture; empty if the encoder gave nothing.
    std::vector<std::uint8_t> encode(std::uint8_t y, std::uint8_t u, std::uint8_t v, bool keyFrame) {
        av_frame_unref(frame_);
        frame_->format = AV_PIX_FMT_YUV420P;
        frame_->width = width_;
        frame_->height = height_;
        if (av_frame_get_buffer(frame_, 0) < 0) return {};
        for (int r = 0; r < height_; ++r) std::memset(frame_->data[0] + r * frame_->linesize[0], y, width_);
        // Chroma planes are halved and rounded up: a height of 9 has 5 chroma rows.
        for (int r = 0; r < (height_ + 1) / 2; ++r) {
            std::memset(frame_->data[1] + r * frame_->linesize[1], u, (width_ + 1) / 2);
            std::memset(frame_->data[2] + r * frame_->linesize[2], v, (width_ + 1) / 2);
        }
        frame_->pts = pts_++;
        frame_->pict_type = keyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (avcodec_send_frame(ctx_, frame_) < 0) return {};
        if (avcodec_receive_packet(ctx_, packet_) < 0) return {};
        // Taken from the packet, as the encoder makes its first picture a key frame even when
        // keyFrame is false.
        const bool key = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
        ndi::CompressedPacketHeader h;
        h.pts = h.dts = packet_->pts;
        h.flags = key ? 1 : 0;
        h.dataSize = static_cast<std::uint32_t>(packet_->size);
        h.extraDataSize = key ? static_cast<std::uint32_t>(ctx_->extradata_size) : 0;
        std::vector<std::uint8_t> out(ndi::CompressedPacketHeader::byteSize);
        h.write(out.data());
        out.insert(out.end(), packet_->data, packet_->data + packet_->size);
        if (key) out.insert(out.end(), ctx_->extradata, ctx_->extradata + ctx_->extradata_size);
        av_packet_unref(packet_);
        return out;
    }

private:
    int width_;
    int height_;
    std::int64_t pts_ = 0;
    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
};

} // namespace kalmo::test
