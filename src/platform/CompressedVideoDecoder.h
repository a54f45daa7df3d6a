#pragma once

#include "platform/LoopbackBytes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace kalmo {

// Turns the compressed video packets of one stream (a 44-byte packet header, H.264 in
// Annex-B form, and with key frames the parameter sets as extra data) back into BGRA
// pictures, for receivers that ask for pixels. Packets before the first key frame are
// skipped; a packet that does not decode gives nothing. Pictures larger than the network
// limits are refused by the decoder before it allocates them. One thread at a time.
class CompressedVideoDecoder {
public:
    struct Picture {
        int width = 0;
        int height = 0;
        int stride = 0;
        std::shared_ptr<const LoopbackBytes> bytes;  // height x stride, BGRA
    };

    CompressedVideoDecoder();
    ~CompressedVideoDecoder();
    CompressedVideoDecoder(const CompressedVideoDecoder&) = delete;
    CompressedVideoDecoder& operator=(const CompressedVideoDecoder&) = delete;

    std::optional<Picture> decode(const std::byte* packet, std::size_t size);

private:
    bool open();

    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwsContext* scaler_ = nullptr;
    bool failed_ = false;
    bool sawKeyFrame_ = false;
    std::vector<std::uint8_t> input_;
};

} // namespace kalmo
