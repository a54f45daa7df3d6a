/*
 * Turns BGRA frames into H.264 packets and sends them through an NDI sender. create() checks the
 * size and calls open(), which sets up the codec, the reusable picture, the packet and the
 * converter. Each encode() then runs encodeFrame(), which converts, compresses and copies the
 * packet out, followed by sendCompressed(), which wraps the result in a header and scatter blocks.
 * The frame counter drives the timestamps, and the parameter sets stored by open() are attached to
 * every key frame. The codec state is reused from frame to frame without a lock, so calls must not
 * overlap.
 */
#include "render/HXVideoEncoder.h"

#include "core/Log.h"

#include <array>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

namespace kalmo {

namespace {
constexpr std::int64_t unitsPerSecond = 10'000'000;  // 100 ns
constexpr std::array<std::uint8_t, 4> startCode{0, 0, 0, 1};

QString avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}
} // namespace

// Worked in double, so the product of the sizes cannot overflow an int. 1280 x 720 gives about
// 4.89 Mbit/s; 640 x 360 would give about 1.22 and is raised to 2.
std::int64_t HXVideoEncoder::averageBitRate(int width, int height) {
    const double rate = static_cast<double>(width) * static_cast<double>(height) / 2'073'600.0 * 11'000'000.0;
    return static_cast<std::int64_t>(std::max(rate, 2'000'000.0));
}

// Truncated to whole frames: at 30000/1001 frames per second, 59.94 becomes 59.
int HXVideoEncoder::keyFrameInterval(FrameRate rate) {
    return static_cast<int>(2.0 * framesPerSecond(rate));
}

// Multiplying before dividing, and starting from the index each time, keeps rounding from adding
// up. At 60000/1001 the frames 1, 2 and 3 fall on 166833, 333666 and 500500.
std::int64_t HXVideoEncoder::presentationTime100ns(std::int64_t frameIndex, FrameRate rate) {
    const Rational r = frameRateRational(rate);
    // k x 10^7 x den / num, exact for any run a show lasts (k < 2^63 / (10^7 x 1001)).
    return frameIndex * unitsPerSecond * r.denominator / r.numerator;
}

// The spans point into the input, which must outlive them. For 00 00 00 01 67 42 00 00 01 68 the
// first unit begins at 4, the next start code at 6 and the next unit at 9, giving 67 42 and 68.
// Bytes before the first start code are skipped, and a stream without one gives no units.
std::vector<std::span<const std::uint8_t>> HXVideoEncoder::nalUnits(std::span<const std::uint8_t> s) {
    std::vector<std::span<const std::uint8_t>> units;
    const std::size_t n = s.size();
    // Offset just past the start code that begins a unit, or n when there is none.
    auto nextStart = [&](std::size_t from, std::size_t& codeAt) {
        for (std::size_t i = from; i + 3 <= n; ++i) {
            if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
                // A zero just before the three bytes makes it a 4-byte code, so the previous unit
                // must end one byte earlier. The test against `from` keeps the look back inside
                // the searched range.
                codeAt = (i > from && s[i - 1] == 0) ? i - 1 : i;
                return i + 3;
            }
        }
        codeAt = n;
        return n;
    };
    std::size_t codeAt = 0;
    std::size_t begin = nextStart(0, codeAt);
    while (begin < n) {
        std::size_t nextCode = n;
        const std::size_t next = nextStart(begin, nextCode);
        std::size_t end = nextCode;
        while (end > begin && s[end - 1] == 0) --end;  // trailing zero bytes belong to no unit
        // Two start codes in a row enclose nothing and add no unit.
        if (end > begin) units.push_back(s.subspan(begin, end - begin));
        begin = next;
    }
    return units;
}

std::vector<std::uint8_t> HXVideoEncoder::annexB(const std::vector<std::span<const std::uint8_t>>& units) {
    std::vector<std::uint8_t> out;
    for (const auto& unit : units) {
        out.insert(out.end(), startCode.begin(), startCode.end());
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

ndi::CompressedPacketHeader HXVideoEncoder::packetHeader(const EncodedFrame& encoded) {
    ndi::CompressedPacketHeader h;
    h.pts = encoded.pts100ns;
    // Without B-frames, decoding order equals display order, so both times are the same.
    h.dts = encoded.pts100ns;
    h.flags = encoded.keyFrame ? 1u : 0u;
    h.dataSize = static_cast<std::uint32_t>(encoded.data.size());
    h.extraDataSize = static_cast<std::uint32_t>(encoded.extraData.size());
    return h;
}

ndi::VideoFrame HXVideoEncoder::compressedVideoFrame(int width, int height, FrameRate rate,
                                                     std::int64_t pts100ns) {
    const Rational r = frameRateRational(rate);
    ndi::VideoFrame f;
    f.xres = width;
    f.yres = height;
    f.fourCC = ndi::fourCCH264;
    f.frameRateN = static_cast<int>(r.numerator);
    f.frameRateD = static_cast<int>(r.denominator);
    f.pictureAspectRatio = static_cast<float>(width) / static_cast<float>(height);
    f.frameFormatType = ndi::FrameFormat::progressive;
    f.timecode = pts100ns;
    // The compressed bytes travel in the scatter blocks, not through this description.
    f.data = nullptr;
    f.timestamp = 0;
    return f;
}

HXVideoEncoder::HXVideoEncoder(ndi::Sender* instance, int width, int height, FrameRate rate)
    : instance_(instance), width_(width), height_(height), rate_(rate) {}

std::unique_ptr<HXVideoEncoder> HXVideoEncoder::create(ndi::Sender* instance, int width, int height,
                                                       FrameRate rate, QString& error, int threads) {
    // The lower limit also protects the rounding down to even sizes in open(), where a side of 1
    // would become 0.
    if (width < 2 || height < 2 || width > 8192 || height > 8192) {
        error = QStringLiteral("unsupported frame size %1 x %2").arg(width).arg(height);
        return nullptr;
    }
    std::unique_ptr<HXVideoEncoder> encoder(new HXVideoEncoder(instance, width, height, rate));
    // When open() fails halfway, dropping the encoder runs the destructor, which frees whatever
    // was already allocated.
    if (!encoder->open(threads, error)) return nullptr;
    return encoder;
}

bool HXVideoEncoder::open(int threads, QString& error) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        error = QStringLiteral("libx264 is not available");
        return false;
    }
    codec_ = avcodec_alloc_context3(codec);
    picture_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!codec_ || !picture_ || !packet_) {
        error = QStringLiteral("out of memory");
        return false;
    }
    const Rational r = frameRateRational(rate_);
    // x264 wants even sizes for 4:2:0; an odd last row or column is dropped.
    codec_->width = width_ & ~1;
    codec_->height = height_ & ~1;
    codec_->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is 100 ns, so the values from presentationTime100ns() serve as pts without
    // conversion.
    codec_->time_base = AVRational{1, static_cast<int>(unitsPerSecond)};
    codec_->framerate = AVRational{static_cast<int>(r.numerator), static_cast<int>(r.denominator)};
    codec_->bit_rate = averageBitRate(width_, height_);
    codec_->gop_size = keyFrameInterval(rate_);
    codec_->max_b_frames = 0;
    codec_->thread_count = threads;
    codec_->colorspace = AVCOL_SPC_BT709;
    codec_->color_primaries = AVCOL_PRI_BT709;
    codec_->color_trc = AVCOL_TRC_BT709;
    codec_->color_range = AVCOL_RANGE_MPEG;
    // Parameter sets go out of band, as the extra data of key frames.
    codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // These are libx264's private options and have to be set before avcodec_open2(), which reads
    // them.
    av_opt_set(codec_->priv_data, "preset", "superfast", 0);
    av_opt_set(codec_->priv_data, "tune", "zerolatency", 0);
    av_opt_set(codec_->priv_data, "profile", "main", 0);
    av_opt_set_int(codec_->priv_data, "forced-idr", 1, 0);
    const int opened = avcodec_open2(codec_, codec, nullptr);
    if (opened < 0) {
        error = QStringLiteral("libx264 refused the settings: %1").arg(avError(opened));
        return false;
    }
    // The extra data exists only once the codec is open. Splitting and rejoining it gives every
    // parameter set the same 4-byte start code as the frame data.
    if (codec_->extradata && codec_->extradata_size > 0)
        parameterSets_ = annexB(nalUnits({codec_->extradata, static_cast<std::size_t>(codec_->extradata_size)}));
    if (parameterSets_.empty()) {
        error = QStringLiteral("libx264 gave no parameter sets");
        return false;
    }
    // av_frame_get_buffer() sizes the planes from these fields, so they come first.
    picture_->format = AV_PIX_FMT_YUV420P;
    picture_->width = codec_->width;
    picture_->height = codec_->height;
    if (av_frame_get_buffer(picture_, 0) < 0) {
        error = QStringLiteral("out of memory");
        return false;
    }
    // The conversion runs on the calling thread: about 1.5 ms a 1080p frame.
    converter_ = std::make_unique<EncoderInputConverter>(1);
    return true;
}

// Each of these calls accepts a pointer that is still null, as after an open() that stopped early.
HXVideoEncoder::~HXVideoEncoder() {
    av_packet_free(&packet_);
    av_frame_free(&picture_);
    avcodec_free_context(&codec_);
}

std::optional<HXVideoEncoder::EncodedFrame> HXVideoEncoder::encodeFrame(const Frame& frame, bool forceKeyFrame) {
    // Compared with the full size given to create(), not the codec's even size; the converter
    // leaves out the odd last row or column.
    if (frame.format() != PixelFormat::BGRA || frame.width() != width_ || frame.height() != height_)
        return std::nullopt;
    // Counted before the steps that can fail, so a lost frame leaves a gap in time instead of
    // pulling later frames earlier.
    const std::int64_t index = frameCount_++;
    // The codec may still hold a reference to the last picture's buffer; this gives the picture a
    // buffer of its own before it is overwritten.
    if (av_frame_make_writable(picture_) < 0) return std::nullopt;
    if (!converter_->convert(frame, EncoderPictureLayout::yuv420p, codec_->width, codec_->height, picture_->data,
                             picture_->linesize))
        return std::nullopt;
    const std::int64_t pts = presentationTime100ns(index, rate_);
    picture_->pts = pts;
    // NONE leaves the choice to the encoder, which also places key frames by itself within the
    // gop_size limit.
    picture_->pict_type = (forceKeyFrame || index == 0) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (avcodec_send_frame(codec_, picture_) < 0) return std::nullopt;
    const int received = avcodec_receive_packet(codec_, packet_);
    if (received < 0) return std::nullopt;  // zero latency: a frame in gives a frame out
    EncodedFrame out;
    // Read from the packet, not from the request, because the encoder also makes key frames nobody
    // asked for.
    out.keyFrame = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
    out.pts100ns = pts;
    out.data = annexB(nalUnits({packet_->data, static_cast<std::size_t>(packet_->size)}));
    // annexB() has copied the bytes by now; the spans into the packet are invalid after this.
    av_packet_unref(packet_);
    if (out.data.empty()) return std::nullopt;
    if (out.keyFrame) out.extraData = parameterSets_;
    return out;
}

bool HXVideoEncoder::sendCompressed(const EncodedFrame& encoded) {
    if (!instance_) return false;
    std::array<std::uint8_t, ndi::CompressedPacketHeader::byteSize> header{};
    packetHeader(encoded).write(header.data());
    // The blocks hold pointers into `header` and `encoded`, so both must stay alive through the
    // send.
    std::vector<ndi::ScatterBlock> blocks{{header.data(), header.size()},
                                          {encoded.data.data(), encoded.data.size()}};
    if (!encoded.extraData.empty()) blocks.push_back({encoded.extraData.data(), encoded.extraData.size()});
    // An empty block marks the end of the list.
    blocks.push_back({nullptr, 0});
    return instance_->sendVideoScatter(
        compressedVideoFrame(codec_->width, codec_->height, rate_, encoded.pts100ns), blocks);
}

bool HXVideoEncoder::encode(const Frame& frame, bool forceKeyFrame) {
    // A refused frame, a failed compression and a failed send all count as one failure; one
    // success resets the run to zero.
    const auto encoded = encodeFrame(frame, forceKeyFrame);
    if (encoded && sendCompressed(*encoded)) {
        consecutiveEncodeFailures_ = 0;
        return true;
    }
    ++consecutiveEncodeFailures_;
    return false;
}

} // namespace kalmo
