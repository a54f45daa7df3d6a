/*
 * Runs the ffmpeg tool to make a flash-and-beep clip, then turns decoded media or live packets
 * back into flash and beep times. For a file, measureAVSync feeds decoded frames to a Detector,
 * which notes an event only on the change from dark to bright or from quiet to loud. Once both
 * decoders are flushed, pairFlashesWithBeeps turns the two lists into offsets. ReceivedAVSync uses
 * the same brightness and loudness limits on packets, but with arrival times instead of media
 * timestamps, and pairs a copy whenever a result is asked for.
 */
#include "AVSyncProbe.h"

#include "platform/LoopbackNetwork.h"
#include "platform/ndi/Types.h"

#include <QDir>
#include <QProcess>
#include <algorithm>
#include <cmath>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace kalmo::test {

FlashBeepClip makeFlashBeepClip(const QString& folder, double seconds, int framesPerSecond) {
    FlashBeepClip clip;
    clip.framesPerSecond = framesPerSecond;
    clip.seconds = seconds;
    const QString path = QDir(folder).filePath(QStringLiteral("flash-beep-%1p.mov").arg(framesPerSecond));
    // The box is drawn on the frame whose number modulo the frame rate is half that rate: at 50
    // frames per second that is frame 25, 75 and so on, at 0.5 s, 1.5 s. The sound expression
    // below is loud while (t + 0.5) modulo 1 is under 0.04, so from 0.5 s to 0.54 s. The two must
    // be changed together, or the clip carries an offset of its own. The backslashes keep the
    // commas from splitting the filter chain.
    const QString video = QStringLiteral("color=c=black:s=160x90:r=%1:d=%2,"
                                         "drawbox=c=white:t=fill:enable='eq(mod(n\\,%1)\\,%3)'")
                              .arg(framesPerSecond)
                              .arg(seconds)
                              .arg(framesPerSecond / 2);
    const QString audio =
        QStringLiteral("aevalsrc='if(lt(mod(t+0.5\\,1)\\,0.04)\\,0.8*sin(2*PI*1000*t)\\,0)':s=48000:c=stereo:d=%1")
            .arg(seconds);
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", video, "-f",
                                       "lavfi", "-i", audio, "-c:v", "libx264", "-bf", "0", "-g",
                                       QString::number(framesPerSecond), "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le",
                                       "-shortest", path});
    // The path is filled in only after a normal exit with code 0 within a minute. A tool that is
    // not installed, fails or takes too long leaves it empty, and callers must check that before
    // using the clip.
    if (p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) clip.path = path;
    return clip;
}

// Sorts a copy, because offsets and pairedFlashes belong together by index. An even count gives
// the mean of the middle two: -0.01, 0.02, 0.03 and 0.04 give 0.025. With no pairs the result is
// NaN, which fails any comparison with a limit, where a zero would read as perfect sync.
double AVSyncResult::median() const {
    if (offsets.empty()) return std::nan("");
    std::vector<double> v = offsets;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Compares by size but returns the signed value: 0.01 and -0.03 give -0.03. With no offsets it
// returns 0, so a caller must also check that there were pairs.
double AVSyncResult::largest() const {
    double worst = 0;
    for (double o : offsets)
        if (std::fabs(o) > std::fabs(worst)) worst = o;
    return worst;
}

namespace {

// Closes the file on each way out of measureAVSync. It is declared there before the two Codec
// objects, so the decoders are freed first.
struct Input {
    AVFormatContext* format = nullptr;
    ~Input() { avformat_close_input(&format); }
};
struct Codec {
    AVCodecContext* context = nullptr;
    ~Codec() { avcodec_free_context(&context); }
};

// On failure the context may already be allocated; it stays with `codec`, whose destructor frees
// it.
bool openDecoder(AVFormatContext* format, int index, Codec& codec) {
    const AVCodec* decoder = avcodec_find_decoder(format->streams[index]->codecpar->codec_id);
    if (!decoder) return false;
    codec.context = avcodec_alloc_context3(decoder);
    return codec.context && avcodec_parameters_to_context(codec.context, format->streams[index]->codecpar) >= 0 &&
           avcodec_open2(codec.context, decoder, nullptr) >= 0;
}

// Follows the picture's brightness and the sound's loudness and notes where each flash
// and each beep starts.
class Detector {
public:
    Detector(double from, double to) : from_(from), to_(to) {}

    void picture(const AVFrame* frame, double time) {
        // The mean of the luma plane (or of the first plane) at 8 bits.
        if (!scaler_ || frame->width != width_ || frame->height != height_ || frame->format != format_) {
            // The scaler fits one size and pixel format only, so a change in mid-stream needs a
            // new one. Shrinking to 16 x 16 with area averaging lets the whole picture count, not
            // a few sampled points.
            sws_freeContext(scaler_);
            width_ = frame->width;
            height_ = frame->height;
            format_ = frame->format;
            scaler_ = sws_getContext(width_, height_, static_cast<AVPixelFormat>(format_), 16, 16, AV_PIX_FMT_GRAY8,
                                     SWS_AREA, nullptr, nullptr, nullptr);
        }
        if (!scaler_) return;
        std::uint8_t grey[16 * 16];
        std::uint8_t* planes[4] = {grey, nullptr, nullptr, nullptr};
        int strides[4] = {16, 0, 0, 0};
        sws_scale(scaler_, frame->data, frame->linesize, 0, frame->height, planes, strides);
        int sum = 0;
        for (std::uint8_t g : grey) sum += g;
        const bool bright = sum / 256 > 160;
        // Only the first bright frame counts, so a flash that lasts several frames gives one time.
        // The state below is updated outside the time window too; otherwise a flash already lit
        // when the window opens would be taken for a new one.
        if (bright && !bright_ && time >= from_ && time <= to_) result.flashes.push_back(time);
        bright_ = bright;
    }

    // Mono float samples starting at `time`.
    void sound(const float* samples, int count, double rate, double time) {
        for (int i = 0; i < count; ++i) {
            const double t = time + i / rate;
            if (std::fabs(samples[i]) > 0.3f) {
                // A sine passes through zero many times within one beep, so a new beep needs more
                // than 0.3 s without a loud sample. The clip leaves about 0.96 s between beeps. At
                // its level of 0.8 and 1 kHz the limit of 0.3 is first passed at the fourth sample
                // of 48 kHz sound, about 0.06 ms after the true start.
                if (t - lastLoud_ > 0.3 && t >= from_ && t <= to_) result.beeps.push_back(t);
                lastLoud_ = t;
            }
        }
    }

    ~Detector() { sws_freeContext(scaler_); }
    AVSyncResult result;

private:
    const double from_, to_;
    SwsContext* scaler_ = nullptr;
    int width_ = 0, height_ = 0, format_ = -1;
    bool bright_ = false;
    // Far enough in the past that the first loud sample counts as a beep.
    double lastLoud_ = -1e9;
};

} // namespace

AVSyncResult measureAVSync(const QString& path, double fromSeconds, double toSeconds) {
    Detector detector(fromSeconds, toSeconds);
    AVSyncResult& result = detector.result;
    Input in;
    if (avformat_open_input(&in.format, path.toUtf8().constData(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(in.format, nullptr) < 0) {
        result.error = QStringLiteral("cannot read %1").arg(path);
        return result;
    }
    const int videoIndex = av_find_best_stream(in.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audioIndex = av_find_best_stream(in.format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    Codec video, audio;
    if (videoIndex < 0 || audioIndex < 0 || !openDecoder(in.format, videoIndex, video) ||
        !openDecoder(in.format, audioIndex, audio)) {
        result.error = QStringLiteral("%1 lacks a decodable picture or sound").arg(path);
        return result;
    }
    const AVRational videoBase = in.format->streams[videoIndex]->time_base;
    const AVRational audioBase = in.format->streams[audioIndex]->time_base;
    SwrContext* swr = nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    std::vector<float> mono;

    auto drain = [&](AVCodecContext* codec, bool isVideo) {
        while (avcodec_receive_frame(codec, frame) >= 0) {
            const std::int64_t ts = frame->best_effort_timestamp;
            if (ts == AV_NOPTS_VALUE) continue;
            if (isVideo) {
                detector.picture(frame, static_cast<double>(ts) * av_q2d(videoBase));
                continue;
            }
            // Set up from the first decoded sound frame, since its layout and sample format are
            // needed. Input and output rates are equal, so output sample i still lies i / rate
            // after the frame's timestamp.
            if (!swr) {
                AVChannelLayout monoLayout = AV_CHANNEL_LAYOUT_MONO;
                swr_alloc_set_opts2(&swr, &monoLayout, AV_SAMPLE_FMT_FLT, frame->sample_rate, &frame->ch_layout,
                                    static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
                if (!swr || swr_init(swr) < 0) continue;
            }
            mono.resize(static_cast<std::size_t>(frame->nb_samples) + 64);
            auto* out = reinterpret_cast<std::uint8_t*>(mono.data());
            const int got = swr_convert(swr, &out, static_cast<int>(mono.size()),
                                        const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
            // Mixing down to mono keeps the samples in step (no resampling).
            if (got > 0)
                detector.sound(mono.data(), got, frame->sample_rate, static_cast<double>(ts) * av_q2d(audioBase));
        }
    };

    while (av_read_frame(in.format, packet) >= 0) {
        if (packet->stream_index == videoIndex && avcodec_send_packet(video.context, packet) >= 0)
            drain(video.context, true);
        else if (packet->stream_index == audioIndex && avcodec_send_packet(audio.context, packet) >= 0)
            drain(audio.context, false);
        av_packet_unref(packet);
    }
    // A null packet tells the decoder that the input has ended, so it gives up the frames it still
    // holds. Without this a flash or beep near the end could be missed.
    avcodec_send_packet(video.context, nullptr);
    drain(video.context, true);
    avcodec_send_packet(audio.context, nullptr);
    drain(audio.context, false);
    av_packet_free(&packet);
    av_frame_free(&frame);
    swr_free(&swr);

    pairFlashesWithBeeps(result);
    return result;
}

void pairFlashesWithBeeps(AVSyncResult& result) {
    result.offsets.clear();
    result.pairedFlashes.clear();
    for (double flash : result.flashes) {
        // With no beeps this is end(), which the next test rejects. Two flashes may choose the
        // same beep, as a beep is not used up. A flash at 1.5 s and a beep at 1.52 s give an
        // offset of +0.02.
        const auto nearest = std::min_element(result.beeps.begin(), result.beeps.end(), [&](double a, double b) {
            return std::fabs(a - flash) < std::fabs(b - flash);
        });
        if (nearest != result.beeps.end() && std::fabs(*nearest - flash) < 0.5) {
            result.offsets.push_back(*nearest - flash);
            result.pairedFlashes.push_back(flash);
        }
    }
}

void ReceivedAVSync::packet(const LoopbackPacket& packet, double arrival) {
    if (packet.kind == LoopbackPacket::Kind::video) {
        // The size is checked before the middle pixel is read, so a short payload cannot cause a
        // read past its end. A skipped picture leaves bright_ as it was.
        if (packet.fourCC != ndi::fourCCBGRA || packet.payloadSize() < static_cast<std::size_t>(packet.lineStride) *
                                                                           static_cast<std::size_t>(packet.height))
            return;
        const auto* middle = reinterpret_cast<const std::uint8_t*>(packet.payloadData()) +
                             static_cast<std::ptrdiff_t>(packet.height / 2) * packet.lineStride + 4 * (packet.width / 2);
        // Byte 1 of a BGRA pixel is green, which is enough to tell white from black without a
        // conversion.
        const bool bright = middle[1] > 160;
        if (bright && !bright_) seen_.flashes.push_back(arrival);
        bright_ = bright;
        return;
    }
    if (packet.payloadSize() < static_cast<std::size_t>(packet.samplesPerChannel) * sizeof(float)) return;
    const auto* left = reinterpret_cast<const float*>(packet.payloadData());
    for (int i = 0; i < packet.samplesPerChannel; ++i) {
        const double t = arrival + static_cast<double>(i) / packet.sampleRate;
        if (std::fabs(left[i]) > 0.3f) {
            if (t - lastLoud_ > 0.3) seen_.beeps.push_back(t);
            lastLoud_ = t;
        }
    }
}

// Pairs a copy, so it can be called while packets still arrive and seen_ goes on collecting.
AVSyncResult ReceivedAVSync::result() const {
    AVSyncResult r = seen_;
    pairFlashesWithBeeps(r);
    return r;
}

} // namespace kalmo::test
