/*
 * Opens a capture device with FFmpeg and turns its packets into frames, one step per read. After
 * open succeeds, the demuxer, decoder, packet and picture all exist, and read reuses the last two
 * on each call. A packet travels from the demuxer to the decoder, and the decoded picture goes
 * through the importer to the caller. A caller polls read, treating "again" as no picture yet, and
 * close returns the object to its unopened state.
 */
#include "sources/V4L2FrameSource.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace kalmo {

namespace {

QString errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

} // namespace

V4L2FrameSource::V4L2FrameSource() {
    static std::once_flag registered;
    // The libavdevice inputs must be registered before av_find_input_format can find "v4l2". The
    // flag is static, so this happens once per process however many sources are made.
    std::call_once(registered, [] { avdevice_register_all(); });
}

V4L2FrameSource::~V4L2FrameSource() { close(); }

bool V4L2FrameSource::open(const CaptureDeviceInfo& device, QString& error) {
    close();
    // Only a character device is handed to the capture layer: whatever the path, it
    // must not make the capture read an ordinary file.
    const QByteArray path = QFile::encodeName(device.uniqueID);
    struct stat st {};
    // stat follows symbolic links, so a by-id link is judged by the node it leads to.
    if (::stat(path.constData(), &st) != 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (!S_ISCHR(st.st_mode)) {
        error = QStringLiteral("not a video device");
        return false;
    }
    const AVInputFormat* input = av_find_input_format("v4l2");
    if (!input) {
        error = QStringLiteral("this FFmpeg has no v4l2 input");
        return false;
    }
    format_ = avformat_alloc_context();
    if (!format_) {
        error = QStringLiteral("out of memory");
        return false;
    }
    // The flag must be on the context before the open, which is why the context is allocated here
    // and not left to avformat_open_input. With it, av_read_frame returns EAGAIN when no picture
    // is waiting.
    format_->flags |= AVFMT_FLAG_NONBLOCK;
    int result = avformat_open_input(&format_, path.constData(), input, nullptr);
    if (result < 0) {  // format_ is freed by a failed open
        error = errorText(result);
        return false;
    }
    stream_ = -1;
    for (unsigned i = 0; i < format_->nb_streams; ++i)
        if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            // The first video stream wins. Its index is kept so that read can drop packets of
            // other streams.
            stream_ = static_cast<int>(i);
            break;
        }
    if (stream_ < 0) {
        error = QStringLiteral("the device offers no video stream");
        close();
        return false;
    }
    const AVCodecParameters* par = format_->streams[stream_]->codecpar;
    if (!CaptureFrameImporter::sizeAllowed(par->width, par->height)) {
        // The message is built before close, because par points into format_ and dies with it. The
        // same order holds for the decoder error below.
        error = QStringLiteral("picture size %1 x %2 is out of range").arg(par->width).arg(par->height);
        close();
        return false;
    }
    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    // With no decoder, codec_ stays null and the test below stops before it touches the context.
    codec_ = decoder ? avcodec_alloc_context3(decoder) : nullptr;
    if (!codec_ || avcodec_parameters_to_context(codec_, par) < 0 ||
        avcodec_open2(codec_, decoder, nullptr) < 0) {
        error = QStringLiteral("no decoder for the device's format (%1)")
                    .arg(QString::fromUtf8(avcodec_get_name(par->codec_id)));
        close();
        return false;
    }
    packet_ = av_packet_alloc();
    picture_ = av_frame_alloc();
    if (!packet_ || !picture_) {
        error = QStringLiteral("out of memory");
        close();
        return false;
    }
    return true;
}

CaptureFrameSource::ReadStatus V4L2FrameSource::read(FramePtr& frame, QString& error) {
    if (!format_ || !codec_) {
        error = QStringLiteral("the device is not open");
        return ReadStatus::failed;
    }
    // A decoder may hold a picture from an earlier packet.
    int result = avcodec_receive_frame(codec_, picture_);
    if (result == AVERROR(EAGAIN)) {
        result = av_read_frame(format_, packet_);
        if (result == AVERROR(EAGAIN)) return ReadStatus::again;
        if (result < 0) {
            error = result == AVERROR_EOF ? QStringLiteral("end of stream") : errorText(result);
            return ReadStatus::failed;
        }
        if (packet_->stream_index != stream_) {
            av_packet_unref(packet_);
            return ReadStatus::again;
        }
        result = avcodec_send_packet(codec_, packet_);
        // The decoder keeps its own reference to the data if it needs it, so the packet is
        // released at once, whether or not it was accepted.
        av_packet_unref(packet_);
        if (result < 0 && result != AVERROR(EAGAIN)) {
            // A damaged picture: skip it, the next may be whole.
            return ReadStatus::again;
        }
        result = avcodec_receive_frame(codec_, picture_);
    }
    if (result == AVERROR(EAGAIN)) return ReadStatus::again;
    if (result < 0) {
        error = errorText(result);
        return ReadStatus::failed;
    }
    // The size is tested again per picture, since a compressed stream can carry another size than
    // the one announced at open.
    if (!CaptureFrameImporter::sizeAllowed(picture_->width, picture_->height)) {
        error = QStringLiteral("picture size %1 x %2 is out of range")
                    .arg(picture_->width)
                    .arg(picture_->height);
        av_frame_unref(picture_);
        return ReadStatus::failed;
    }
    // The import has to come before the unref, which drops the picture's data and leaves picture_
    // empty for the next call.
    frame = importer_.import(*picture_);
    av_frame_unref(picture_);
    return ReadStatus::frame;
}

void V4L2FrameSource::close() {
    // The decoder and packet are freed before the demuxer. The free calls accept null and set the
    // pointers to null, so a half-finished open or a second close is fine.
    av_frame_free(&picture_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    if (format_) avformat_close_input(&format_);
    stream_ = -1;
}

} // namespace kalmo
