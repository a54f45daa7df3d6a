// A silent AAC frame made from a stream's own configuration, decoded by FFmpeg's AAC
// decoder set up with that configuration, as a player decodes the stream.

#include "record/SilentAACFrame.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace kalmo::test {
namespace {

// The configuration FFmpeg's AAC encoder (the one recordings use) gives a stream of the
// channels of `layout` at `rate`.
std::vector<std::uint8_t> encoderConfig(std::uint64_t layout, int rate) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!c) return {};
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = rate;
    av_channel_layout_from_mask(&c->ch_layout, layout);
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    std::vector<std::uint8_t> config;
    if (avcodec_open2(c, codec, nullptr) >= 0 && c->extradata)
        config.assign(c->extradata, c->extradata + c->extradata_size);
    avcodec_free_context(&c);
    return config;
}

struct Decoded {
    int frames = 0;       // frames decoded
    int channels = 0;
    int samples = 0;      // sample frames of each
    int rate = 0;
    bool silent = true;
    std::string error;
};

// `frame` three times through the decoder set up with `config`.
Decoded decode(const std::vector<std::uint8_t>& config, const std::vector<std::uint8_t>& frame) {
    Decoded d;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!c) return {0, 0, 0, 0, false, "no decoder"};
    c->extradata = static_cast<std::uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::copy(config.begin(), config.end(), c->extradata);
    c->extradata_size = static_cast<int>(config.size());
    AVPacket* packet = av_packet_alloc();
    AVFrame* out = av_frame_alloc();
    if (avcodec_open2(c, codec, nullptr) < 0) d.error = "the decoder does not open";
    for (int k = 0; k < 3 && d.error.empty(); ++k) {
        av_new_packet(packet, static_cast<int>(frame.size()));
        std::copy(frame.begin(), frame.end(), packet->data);
        if (avcodec_send_packet(c, packet) < 0) d.error = "a frame is refused";
        av_packet_unref(packet);
        while (d.error.empty() && avcodec_receive_frame(c, out) >= 0) {
            ++d.frames;
            d.channels = out->ch_layout.nb_channels;
            d.samples = out->nb_samples;
            d.rate = out->sample_rate;
            for (int ch = 0; ch < d.channels; ++ch)
                for (int i = 0; i < out->nb_samples; ++i)
                    if (reinterpret_cast<const float*>(out->extended_data[ch])[i] != 0.0f) d.silent = false;
        }
    }
    av_frame_free(&out);
    av_packet_free(&packet);
    avcodec_free_context(&c);
    return d;
}

// Each channel configuration a frame is made for decodes to silence of its channels,
// a whole frame at a time, at the stream's rate.
TEST(SilentAACFrame, DecodesToSilenceInTheStreamsOwnConfiguration) {
    // The layouts of channel configurations 1 to 7.
    const struct {
        std::uint64_t layout;
        int channels;
        int rate;
    } cases[] = {{AV_CH_LAYOUT_MONO, 1, 48000},          {AV_CH_LAYOUT_STEREO, 2, 48000},
                 {AV_CH_LAYOUT_STEREO, 2, 44100},        {AV_CH_LAYOUT_SURROUND, 3, 48000},
                 {AV_CH_LAYOUT_4POINT0, 4, 48000},       {AV_CH_LAYOUT_5POINT0_BACK, 5, 32000},
                 {AV_CH_LAYOUT_5POINT1_BACK, 6, 48000},  {AV_CH_LAYOUT_7POINT1, 8, 48000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels at " + std::to_string(c.rate));
        const std::vector<std::uint8_t> config = encoderConfig(c.layout, c.rate);
        ASSERT_FALSE(config.empty());
        const auto silent = SilentAACFrame::fromConfig(config.data(), config.size());
        ASSERT_TRUE(silent);
        EXPECT_EQ(silent->sampleRate, static_cast<std::uint32_t>(c.rate));
        EXPECT_EQ(silent->samplesPerFrame, 1024u);
        const Decoded d = decode(config, silent->bytes);
        EXPECT_EQ(d.error, "");
        EXPECT_EQ(d.frames, 3);
        EXPECT_EQ(d.channels, c.channels);
        EXPECT_EQ(d.samples, 1024);
        EXPECT_EQ(d.rate, c.rate);
        EXPECT_TRUE(d.silent);
    }
}

// What a frame of this syntax cannot stand for gets none: a stream with SBR or PS (its
// frames carry more), a layout of its own (a program config element), an object type of
// another syntax, a configuration cut short.
TEST(SilentAACFrame, NoneForWhatItsFrameCannotStandFor) {
    const struct {
        const char* what;
        std::vector<std::uint8_t> config;
        bool made;
    } cases[] = {
        {"LC, 48 kHz, stereo", {0x11, 0x90}, true},
        {"LC with an extension that says no SBR", {0x11, 0x90, 0x56, 0xE5, 0x00}, true},
        {"LC with an extension that says SBR", {0x11, 0x90, 0x56, 0xE5, 0x80}, false},
        {"HE-AAC (SBR)", {0x2B, 0x92, 0x08, 0x00}, false},
        {"HE-AAC v2 (PS)", {0xEB, 0x09, 0x88, 0x00}, false},
        {"a program config element", {0x11, 0x80, 0x00}, false},
        {"AAC LD", {0xB9, 0x90, 0x00}, false},
        {"a reserved rate", {0x16, 0x90}, false},
        {"cut short", {0x11}, false},
        {"nothing", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SilentAACFrame::fromConfig(c.config.data(), c.config.size()).has_value(), c.made);
    }
}

} // namespace
} // namespace kalmo::test
