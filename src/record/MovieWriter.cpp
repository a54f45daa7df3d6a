#include "record/MovieWriter.h"

#include "platform/FfmpegMessages.h"
#include "platform/HostLookup.h"
#include "record/EncoderThreadPlan.h"
#include "record/InPlaceMovieFinisher.h"
#include "record/RecordingJournal.h"
#include "record/ReservedFileOutput.h"
#include "render/EncoderInputConverter.h"
#include "sources/PixelFormatMapping.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUuid>
#include <algorithm>
#include <climits>
#include <cmath>
#include <QRegularExpression>
#include <array>
#include <chrono>
#include <mutex>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <set>
#include <string>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace kalmo {

namespace {

// How one recording format is encoded.
struct VideoEncoding {
    const char* encoder;
    AVPixelFormat pixelFormat;
    EncoderPictureLayout layout;
    // Encoder options: name, value pairs.
    std::vector<std::pair<const char*, const char*>> options;
    bool takesBitRate = false;
    std::uint32_t tag = 0;
    int profile = FF_PROFILE_UNKNOWN;
};

// ProRes on prores_aw: it makes the same profiles, tags, 10-bit 4:2:2 and 4444 with
// alpha as prores_ks at several times its speed (five 1080p files at once keep up with
// 30p only on it). H.264 and H.265 on the fastest preset that keeps Program and four
// ISO files at 1080p30 in real time on eight cores. H.264 without B-frames: where a
// recording leaves periods out, x264's reordering put a few pictures at a neighbour's
// time (two in one period, none in the next); in order, each keeps the time it was
// given, and the files take about a third less of the machine.
VideoEncoding videoEncoding(RecordingFormat format) {
    constexpr auto p422 = AV_PIX_FMT_YUV422P10LE;
    constexpr auto l422 = EncoderPictureLayout::yuv422p10;
    switch (format) {
    case RecordingFormat::proResProxy: return {"prores_aw", p422, l422, {}, false, 0, FF_PROFILE_PRORES_PROXY};
    case RecordingFormat::proResLT: return {"prores_aw", p422, l422, {}, false, 0, FF_PROFILE_PRORES_LT};
    case RecordingFormat::proRes422: return {"prores_aw", p422, l422, {}, false, 0, FF_PROFILE_PRORES_STANDARD};
    case RecordingFormat::proResHQ: return {"prores_aw", p422, l422, {}, false, 0, FF_PROFILE_PRORES_HQ};
    case RecordingFormat::proRes4444:
        return {"prores_aw", AV_PIX_FMT_YUVA444P10LE, EncoderPictureLayout::yuva444p10, {}, false, 0,
                FF_PROFILE_PRORES_4444};
    case RecordingFormat::h264:
        // The library's own messages stay off standard error.
        return {"libx264",
                AV_PIX_FMT_YUV420P,
                EncoderPictureLayout::yuv420p,
                {{"preset", "superfast"}, {"profile", "high"}, {"x264-params", "log=-1:bframes=0"}},
                true,
                MKTAG('a', 'v', 'c', '1')};
    case RecordingFormat::h265:
        return {"libx265",
                AV_PIX_FMT_YUV420P,
                EncoderPictureLayout::yuv420p,
                {{"preset", "ultrafast"}, {"profile", "main"}, {"x265-params", "log-level=error"}},
                true,
                MKTAG('h', 'v', 'c', '1')};
    }
    return videoEncoding(RecordingFormat::proRes422);
}

// The tag of the movie header that carries a recording's own token (its marker holds the same).
constexpr const char* recordingTokenKey = "com.mervaloft.kalmo.recording";
// Every this many frames, what was written is started on its way to the disk.
constexpr std::int64_t writeBackEveryFrames = 30;

constexpr int audioFrameSamples = 1024;
// The encoder's own key-frame count while key frames are placed by time: far beyond
// any rate's share of the time limit.
constexpr int keyFramesByTimeGop = 100000;
// The rate buffer of an H.264 or H.265 file or stream, in seconds of its rate (see
// openVideo).
constexpr double rateBufferSeconds = 1.0;
// What the benchmarks asked a file's buffer to be instead, when they did; below 0
// when they did not.
std::atomic<double> comparedFileRateBuffer{-1};
std::atomic<double> comparedFilePeakRate{1};
// The thread count the benchmarks asked the files' video encoders to run instead,
// and whether sliced; 0 when they did not.
std::atomic<int> comparedFileEncoderThreads{0};
std::atomic<bool> comparedFileSlicedThreads{false};
constexpr int aacBitRate = 192000;
constexpr std::array<int, 13> aacRates{96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                       22050, 16000, 12000, 11025, 8000,  7350};
// Bytes kept aside on disk so that a full disk still leaves room to finish: a base for
// the index and the encoders' delayed pictures, grown with every packet written.
constexpr std::int64_t baseReserve = 8 << 20;
constexpr std::int64_t reservePerPacket = 48;
constexpr std::int64_t largestPacketsReserved = 16;

QString avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

std::int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool isTimeout(int code) { return code == AVERROR_EXIT || code == AVERROR(ETIMEDOUT) || code == AVERROR(EAGAIN); }

bool isClosedByPeer(int code) {
    return code == AVERROR_EOF || code == AVERROR(ECONNRESET) || code == AVERROR(EPIPE) || code == AVERROR(EIO) ||
           code == AVERROR_INVALIDDATA;
}

// What a failed connect or publish means to the operator: the server's own words when
// it gave any, else what the failure says of the server.
QString connectFailureText(const StreamTarget& target, int code, const QStringList& serverLines, bool cancelled) {
    if (cancelled) return QStringLiteral("Stopped before the server answered");
    // "[rtmp @ 0x…] Server error: Already publishing" → "Already publishing"
    static const QRegularExpression prefix(QStringLiteral("^\\[[^\\]]*\\]\\s*"));
    for (auto it = serverLines.crbegin(); it != serverLines.crend(); ++it) {
        QString line = *it;
        line.remove(prefix);
        if (!line.startsWith(QStringLiteral("Server error:"))) continue;
        line = line.mid(13).trimmed();
        if (!line.isEmpty()) return QStringLiteral("The server refused the stream: %1").arg(line);
    }
    const QUrl url(target.url);
    const QString host = url.host().isEmpty() ? QStringLiteral("the server") : url.host();
    const QString where = url.port() > 0 ? QStringLiteral("%1:%2").arg(host).arg(url.port()) : host;
    if (code == AVERROR(ECONNREFUSED))
        return QStringLiteral("Couldn't connect to %1: nothing answers there (connection refused)").arg(where);
    if (isTimeout(code))
        return QStringLiteral("Couldn't connect to %1: no answer within %2 seconds").arg(where).arg(target.connectTimeout);
    if (code == AVERROR(EHOSTUNREACH) || code == AVERROR(ENETUNREACH))
        return QStringLiteral("Couldn't reach %1: %2").arg(where, avError(code));
    if (isClosedByPeer(code))
        return QStringLiteral("%1 closed the connection without accepting the stream — check the application name "
                              "in the URL and the stream key")
            .arg(where);
    if (code == AVERROR(EINVAL) || code == AVERROR_PROTOCOL_NOT_FOUND)
        return QStringLiteral("The server URL is not an RTMP address (rtmp://host/application)");
    return QStringLiteral("Couldn't start the stream on %1: %2").arg(where, avError(code));
}

QString sendFailureText(const StreamTarget& target, int code, bool cancelled) {
    if (cancelled) return QStringLiteral("Stopped");
    const QUrl url(target.url);
    const QString host = url.host().isEmpty() ? QStringLiteral("the server") : url.host();
    if (isTimeout(code))
        return QStringLiteral("The server at %1 stopped answering (nothing could be sent for %2 seconds)")
            .arg(host)
            .arg(target.writeTimeout);
    if (isClosedByPeer(code)) return QStringLiteral("The server at %1 closed the connection").arg(host);
    return QStringLiteral("The connection to %1 was lost: %2").arg(host, avError(code));
}

// The TCP sockets this process holds now, by descriptor.
std::set<int> openSockets() {
    std::set<int> fds;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (dirent* entry = ::readdir(dir)) {
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            if (end == entry->d_name || *end) continue;
            int type = 0;
            socklen_t length = sizeof type;
            if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM)
                fds.insert(static_cast<int>(fd));
        }
        ::closedir(dir);
    }
    return fds;
}

// A server that stops reading is only noticed once the socket buffers between us are
// full: the kernel's own buffers hold many seconds of a stream. The client library does
// not let its socket be set up, so the connection it just made (a new socket to the
// server's port) gets a send buffer of about `seconds` of the stream here. Returns that
// socket (-1 when it was not found), whose counts then tell what the link carried.
int limitSendBuffer(const std::set<int>& before, int port, std::int64_t bitRate, double seconds) {
    const int bytes = static_cast<int>(std::clamp<double>(bitRate / 8.0 * seconds, 64 << 10, 1 << 20));
    int found = -1;
    for (int fd : openSockets()) {
        if (before.count(fd)) continue;
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
        int peerPort = -1;
        if (peer.ss_family == AF_INET) peerPort = ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port);
        if (peer.ss_family == AF_INET6) peerPort = ntohs(reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port);
        if (peerPort != port) continue;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
        found = fd;
    }
    return found;
}

double steadySeconds() { return static_cast<double>(steadyNanoseconds()) / 1e9; }

AVPixelFormat sourceFormat(PixelFormat format) {
    return format == PixelFormat::BGRA ? AV_PIX_FMT_BGRA : avPixelFormatOf(format);
}

} // namespace

MovieWriter::MovieWriter() = default;

MovieWriter::~MovieWriter() {
    if (!finished_) finish();
}

MovieAudioFormat MovieWriter::audioTrackFor(RecordingFormat format, const MovieAudioFormat& source) {
    if (!writesMPEG4(format)) return source;
    MovieAudioFormat track;
    track.channelCount = source.channelCount == 1 ? 1 : 2;
    const int rate = static_cast<int>(source.sampleRate);
    const bool supported = rate == source.sampleRate &&
                           std::find(aacRates.begin(), aacRates.end(), rate) != aacRates.end();
    track.sampleRate = supported ? source.sampleRate : 48000.0;
    return track;
}

void MovieWriter::setFileRateBufferForComparing(std::optional<double> seconds, double peak) {
    comparedFilePeakRate = std::max(1.0, peak);
    comparedFileRateBuffer = seconds ? std::max(0.0, *seconds) : -1.0;
}

void MovieWriter::setFileEncoderThreadsForComparing(std::optional<int> threads, bool sliced) {
    comparedFileSlicedThreads = sliced;
    comparedFileEncoderThreads = threads ? std::max(1, *threads) : 0;
}

std::pair<int, int> MovieWriter::trackSize(int width, int height) {
    return {std::max(2, width & ~1), std::max(2, height & ~1)};
}

bool MovieWriter::fail(const QString& message) {
    if (!failed_) error_ = message;
    failed_ = true;
    return false;
}

bool MovieWriter::failWith(const QString& what, int averror) { return fail(what + QStringLiteral(": ") + avError(averror)); }

bool MovieWriter::checkSpace() {
    if (output_ && output_->isSpaceRunningOut()) diskFull_ = true;
    if (diskFull_) return fail(QStringLiteral("the disk is full"));
    const std::int64_t now = steadyNanoseconds();
    if (output_ && now - lastLinkCheck_ >= static_cast<std::int64_t>(linkCheckSeconds * 1e9)) {
        lastLinkCheck_ = now;
        if (output_->isUnlinked()) return fail(QStringLiteral("the file was deleted (or the folder it was in)"));
    }
    return true;
}

bool MovieWriter::open(const QString& path, const MovieSpec& spec) {
    // The libraries' notes (encoder settings, statistics at the end) are not news; their
    // warnings and errors still come through.
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        if (av_log_get_level() > AV_LOG_WARNING) av_log_set_level(AV_LOG_WARNING);
    });
    spec_ = spec;
    spec_.width = trackSize(spec.width, spec.height).first;
    spec_.height = trackSize(spec.width, spec.height).second;
    // The encoders now (a next part is opened ahead of its roll for them); the file, its
    // marker and its header only with the first picture unless asked at once, so that
    // a crash before it leaves nothing behind (a file made at once holds nothing until
    // its first fragment: a crash before it is cleared at the next start).
    path_ = path;
    // A folder that cannot take the file is said now, as when the file was made here.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    if (::access(folder.constData(), W_OK | X_OK) != 0) return fail(QString::fromLocal8Bit(std::strerror(errno)));
    const bool mp4 = writesMPEG4(spec.format);
    int ret = avformat_alloc_output_context2(&format_, nullptr, mp4 ? "mp4" : "mov", nullptr);
    if (ret < 0 || !format_) return failWith(QStringLiteral("no %1 muxer").arg(mp4 ? "MPEG-4" : "QuickTime"), ret);
    if (!openStreams(spec_)) return false;
    fileDue_ = true;
    return !spec.fileAtOpen || createFile();
}

bool MovieWriter::createFile() {
    fileDue_ = false;
    const QString wanted = path_;
    QString reason;
    output_ = ReservedFileOutput::create(wanted, path_, reason);
    if (!output_) return fail(reason);
    output_->setReserve(baseReserve);
    // The file carries a token of its own in its movie header (a tag players pass
    // over), and its marker the same: a repair touches only the file that carries it.
    const QByteArray token = QUuid::createUuid().toByteArray(QUuid::Id128);
    av_dict_set(&format_->metadata, recordingTokenKey, token.constData(), 0);
    // Noted before it holds media, so a crash from here on is finished at the next start.
    if (journal_) journalEntry_ = journal_->begin(path_, output_->descriptor(), token);

    format_->pb = output_->io();
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Each fragment reaches the file as soon as it is made, not when a buffer fills.
    format_->flush_packets = 1;
    // Fragments while recording; finish() indexes them in place.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "empty_moov+delay_moov+default_base_moof+use_metadata_tags", 0);
    av_dict_set(&options, "frag_duration",
                QByteArray::number(std::llround(fragmentSeconds * 1e6)).constData(), 0);
    const int ret = avformat_write_header(format_, &options);
    av_dict_free(&options);
    if (ret < 0) return failWith(QStringLiteral("could not write the movie header"), ret);
    headerWritten_ = true;
    return true;
}

bool MovieWriter::openStreams(const MovieSpec& spec) {
    packet_ = av_packet_alloc();
    if (!packet_) return fail(QStringLiteral("out of memory"));
    if (!openVideo(spec)) return false;
    return !spec.audio || openAudio(spec);
}

int MovieWriter::interrupted(void* opaque) {
    const auto* self = static_cast<const MovieWriter*>(opaque);
    if (!self->stream_) return 0;
    if (self->stream_->cancel && self->stream_->cancel->load()) return 1;
    const std::int64_t deadline = self->deadline_.load();
    return deadline > 0 && steadyNanoseconds() > deadline ? 1 : 0;
}

void MovieWriter::armDeadline(double seconds) {
    if (stream_) deadline_ = steadyNanoseconds() + static_cast<std::int64_t>(seconds * 1e9);
}

bool MovieWriter::openStream(const StreamTarget& target, const MovieSpec& spec) {
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        if (av_log_get_level() > AV_LOG_WARNING) av_log_set_level(AV_LOG_WARNING);
    });
    stream_ = target;
    spec_ = spec;
    spec_.width = trackSize(spec.width, spec.height).first;
    spec_.height = trackSize(spec.width, spec.height).second;
    path_ = target.url;
    int ret = avformat_alloc_output_context2(&format_, nullptr, "flv", nullptr);
    if (ret < 0 || !format_) return failWith(QStringLiteral("no FLV muxer"), ret);
    format_->interrupt_callback = AVIOInterruptCB{&MovieWriter::interrupted, this};
    // The encoders first: settings they refuse end the start before any connection.
    if (!openStreams(spec_)) return false;

    // The name first, within the connect limit: the library's own lookup cannot be
    // interrupted, and a name that does not resolve must say so.
    const auto lookupStart = std::chrono::steady_clock::now();
    if (const QString host = QUrl(target.url).host(); !host.isEmpty()) {
        switch (HostLookup::resolve(host, target.connectTimeout, target.cancel)) {
        case HostLookup::Outcome::found: break;
        case HostLookup::Outcome::cancelled: return fail(connectFailureText(target, AVERROR_EXIT, {}, true));
        case HostLookup::Outcome::notFound:
            return fail(QStringLiteral("Couldn't find the server %1: no such host is known — check the server URL")
                            .arg(host));
        case HostLookup::Outcome::noAnswer:
            return fail(QStringLiteral("Couldn't find the server %1: the name service gave no answer within %2 "
                                       "seconds — check the server URL and the network")
                            .arg(host)
                            .arg(target.connectTimeout));
        }
    }
    const double lookupSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - lookupStart).count();
    AVDictionary* options = nullptr;
    const QByteArray application = target.application.toUtf8();
    const QByteArray name = target.streamName.toUtf8();
    if (!application.isEmpty()) av_dict_set(&options, "rtmp_app", application.constData(), 0);
    av_dict_set(&options, "rtmp_playpath", name.constData(), 0);
    av_dict_set(&options, "rtmp_flashver", "FMLE/3.0 (compatible; FMSc/1.0)", 0);
    av_dict_set(&options, "tcp_nodelay", "1", 0);
    {
        // The server's reasons for a refusal are caught, not logged: they reach the
        // operator through the error text.
        FfmpegMessageCapture capture;
        armDeadline(std::max(0.0, target.connectTimeout - lookupSeconds));
        const std::set<int> socketsBefore = openSockets();
        ret = avio_open2(&format_->pb, target.url.toUtf8().constData(), AVIO_FLAG_WRITE, &format_->interrupt_callback,
                         &options);
        av_dict_free(&options);
        if (ret < 0) {
            format_->pb = nullptr;
            return fail(connectFailureText(target, ret, capture.errors(), target.cancel && target.cancel->load()));
        }
        const QUrl url(target.url);
        const int port = url.port(url.scheme() == QLatin1String("rtmps") ? 443 : 1935);
        streamSocket_ = limitSendBuffer(socketsBefore, port, spec.videoBitRate + spec.audioBitRate, 0.5);
        // Each packet reaches the socket when it is written, so the socket's counts
        // tell when it left.
        format_->flush_packets = 1;
        ret = avformat_write_header(format_, nullptr);
        if (ret < 0) {
            sendFailed_ = true;
            return fail(sendFailureText(target, ret, target.cancel && target.cancel->load()));
        }
    }
    headerWritten_ = true;
    return true;
}

bool MovieWriter::isKeyFrameDue(std::int64_t frameNumber) const {
    if (!(spec_.keyFrameSeconds > 0)) return false;
    // A key frame when the next picture, as far apart as this one from the last, would
    // lie beyond the limit: the spacing follows the rate in use.
    const MediaTime tick = spec_.timeBase.value_or(spec_.frameDuration);
    const std::int64_t limit = std::llround(spec_.keyFrameSeconds * tick.timescale / static_cast<double>(tick.value));
    const std::int64_t spacing = lastFrameNumber_ >= 0 ? frameNumber - lastFrameNumber_ : 0;
    return lastKeyFrameNumber_ < 0 || frameNumber - lastKeyFrameNumber_ + spacing > limit;
}

void MovieWriter::noteHandedOver() {
    if (const auto counts = readSocketCounts(streamSocket_)) {
        const double now = steadySeconds();
        backlog_.acknowledged(counts->acknowledged, now);
        backlog_.handedOver(counts->handed, now);
    }
}

bool MovieWriter::keepsStreamLive(double queuedSeconds, std::optional<std::int64_t> frameNumber) {
    if (!stream_ || failed_) return !failed_;
    const double now = steadySeconds();
    if (const auto counts = readSocketCounts(streamSocket_)) backlog_.acknowledged(counts->acknowledged, now);
    // A server that takes nothing is a server that stopped answering, whether or not a
    // write is waiting for it (pieces let go write nothing).
    if (backlog_.stalledFor(now) > stream_->writeTimeout) {
        sendFailed_ = true;
        return fail(sendFailureText(*stream_, AVERROR(ETIMEDOUT), stream_->cancel && stream_->cancel->load()));
    }
    std::int64_t bytes = 0;
    if (frameNumber) {
        // Until the encoder has said, a picture of the average size at the rate, a key
        // frame three times that.
        const double average = spec_.videoBitRate / 8.0 * spec_.frameDuration.seconds();
        bytes = std::llround(isKeyFrameDue(*frameNumber) ? (keyFrameBytes_ > 0 ? keyFrameBytes_ : 3 * average)
                                                         : (pictureBytes_ > 0 ? pictureBytes_ : average));
    }
    return !backlog_.tooLate(queuedSeconds, now, bytes);
}

double MovieWriter::streamSocketWait() const { return backlog_.socketWait(steadySeconds()); }

bool MovieWriter::openVideo(const MovieSpec& spec) {
    VideoEncoding encoding = videoEncoding(spec.format);
    const QByteArray profile = spec.h264Profile.toUtf8();
    if (!profile.isEmpty())
        for (auto& [key, value] : encoding.options)
            if (std::string_view(key) == "profile") value = profile.constData();
    // A stream's container names its codecs itself.
    if (stream_) encoding.tag = 0;
    const AVCodec* codec = avcodec_find_encoder_by_name(encoding.encoder);
    if (!codec) return fail(QStringLiteral("the %1 encoder is missing").arg(encoding.encoder));
    video_ = avcodec_alloc_context3(codec);
    if (!video_) return fail(QStringLiteral("out of memory"));
    video_->width = spec.width;
    video_->height = spec.height;
    video_->pix_fmt = encoding.pixelFormat;
    const MediaTime tick = spec.timeBase.value_or(spec.frameDuration);
    video_->time_base = AVRational{static_cast<int>(tick.value), tick.timescale};
    video_->framerate = AVRational{spec.frameDuration.timescale, static_cast<int>(spec.frameDuration.value)};
    video_->sample_aspect_ratio = AVRational{1, 1};
    video_->color_range = AVCOL_RANGE_MPEG;
    video_->color_primaries = AVCOL_PRI_BT709;
    video_->color_trc = AVCOL_TRC_BT709;
    video_->colorspace = AVCOL_SPC_BT709;
    threads_ = EncoderThreadPlan::forPicture(spec.width, spec.height, spec.format, 1.0 / spec.frameDuration.seconds());
    if (const int compared = comparedFileEncoderThreads.load(); compared > 0 && !stream_) {
        threads_.encoder = compared;
        if (comparedFileSlicedThreads.load()) video_->thread_type = FF_THREAD_SLICE;
    }
    video_->thread_count = threads_.encoder;
    if (encoding.profile != FF_PROFILE_UNKNOWN) video_->profile = encoding.profile;
    if (encoding.takesBitRate && spec.videoBitRate > 0) {
        video_->bit_rate = spec.videoBitRate;
        // The rate is held within a buffer, filled at no more than the rate: without it
        // the encoder spends what a quiet picture saved on the first frames of a busy
        // one. A stream's frame of several megabytes is more than an ingest takes in
        // one message (the server drops the stream) or a viewer's connection carries
        // in time; a file's (1.9 MB where the rate's average frame is 31 kB, after a
        // cut from a still picture to noise) takes its encoder a dozen periods, and
        // the recording loses them. Both hold a second of their rate: after such a cut
        // the frames of any stretch together exceed the rate by no more than that (the
        // largest about 21 average frames, the first second 1.7 times the rate, then
        // the rate), while ordinary moving pictures keep their rate (97 to 101 % at 720p
        // and 1080p). A smaller buffer starves the key frames: at three frame periods
        // H.264 files were a fifth under their rate and 1.3 to 2.9 dB worse than without
        // a buffer, at a third of a second still 15 % under. A peak above the rate would
        // keep the rate with a smaller buffer, but after a long quiet picture the busy
        // one gets the savings for as long as they last (at 1.5 times the rate, 1.4
        // times it for the 5 s after 10 s of a still picture).
        const double compared = comparedFileRateBuffer.load();
        const double seconds = stream_ || compared < 0 ? rateBufferSeconds : compared;
        const double peak = stream_ || compared < 0 ? 1.0 : comparedFilePeakRate.load();
        const auto buffer = std::llround(static_cast<double>(spec.videoBitRate) * seconds);
        if (buffer > 0) {
            video_->rc_max_rate = std::llround(static_cast<double>(spec.videoBitRate) * peak);
            video_->rc_buffer_size = static_cast<int>(std::min<std::int64_t>(buffer, INT_MAX));
        }
    }
    if (spec.keyFrameInterval > 0) video_->gop_size = spec.keyFrameInterval;
    // Key frames by time (writeVideo): the encoder's count of frames must never come
    // first, at any rate the stream may change to.
    if (spec.keyFrameSeconds > 0) video_->gop_size = std::max(video_->gop_size, keyFramesByTimeGop);
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) video_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    for (const auto& [key, value] : encoding.options) av_dict_set(&options, key, value, 0);
    // A stream's rate is held per picture, not per second: a picture left out to keep a
    // slow link live takes its share of bits with it, instead of the next picture
    // spending the bits of the whole gap (and holding the link up again).
    if (const AVDictionaryEntry* params = av_dict_get(options, "x264-params", nullptr, 0); stream_ && params)
        av_dict_set(&options, "x264-params", (std::string(params->value) + ":force-cfr=1").c_str(), 0);
    // A key frame asked for by time starts a new group that a viewer can join at.
    if (spec.keyFrameSeconds > 0) av_dict_set(&options, "forced-idr", "1", 0);
    const int ret = avcodec_open2(video_, codec, &options);
    av_dict_free(&options);
    if (ret < 0) return failWith(QStringLiteral("could not start the %1 encoder").arg(encoding.encoder), ret);

    videoStream_ = avformat_new_stream(format_, nullptr);
    if (!videoStream_) return fail(QStringLiteral("out of memory"));
    avcodec_parameters_from_context(videoStream_->codecpar, video_);
    videoStream_->time_base = video_->time_base;
    videoStream_->avg_frame_rate = video_->framerate;
    if (encoding.tag) videoStream_->codecpar->codec_tag = encoding.tag;
    // The compressor's name in the track's description, as editors show it.
    if (!stream_) av_dict_set(&videoStream_->metadata, "encoder", codec->name, 0);
    layout_ = encoding.layout;
    pictureConverter_ = std::make_unique<EncoderInputConverter>(threads_.conversion);
    return true;
}

bool MovieWriter::openAudio(const MovieSpec& spec) {
    const bool mp4 = writesMPEG4(spec.format);
    const AVCodec* codec = avcodec_find_encoder(mp4 ? AV_CODEC_ID_AAC : AV_CODEC_ID_PCM_F32LE);
    if (!codec) return fail(QStringLiteral("the %1 encoder is missing").arg(mp4 ? "AAC" : "PCM"));
    audio_ = avcodec_alloc_context3(codec);
    if (!audio_) return fail(QStringLiteral("out of memory"));
    audio_->sample_fmt = mp4 ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
    audio_->sample_rate = static_cast<int>(spec.audio->sampleRate);
    av_channel_layout_default(&audio_->ch_layout, spec.audio->channelCount);
    audio_->time_base = AVRational{1, audio_->sample_rate};
    if (mp4) audio_->bit_rate = spec.audioBitRate > 0 ? spec.audioBitRate : aacBitRate;
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) audio_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int ret = avcodec_open2(audio_, codec, nullptr);
    if (ret < 0) return failWith(QStringLiteral("could not start the audio encoder"), ret);
    audioStream_ = avformat_new_stream(format_, nullptr);
    if (!audioStream_) return fail(QStringLiteral("out of memory"));
    avcodec_parameters_from_context(audioStream_->codecpar, audio_);
    audioStream_->time_base = audio_->time_base;
    fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, spec.audio->channelCount, audioFrameSamples * 4);
    if (!fifo_) return fail(QStringLiteral("out of memory"));
    converter_ = std::make_unique<AudioConverter>(spec.audio->sampleRate, spec.audio->channelCount);
    return true;
}

void MovieWriter::growReserve(int packetSize) {
    ++packetCount_;
    largestPacket_ = std::max<std::int64_t>(largestPacket_, packetSize);
    output_->setReserve(baseReserve + reservePerPacket * packetCount_ + largestPacketsReserved * largestPacket_);
}

bool MovieWriter::encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame) {
    int ret = avcodec_send_frame(codec, frame);
    if (ret < 0 && ret != AVERROR_EOF) return failWith(QStringLiteral("the encoder refused a frame"), ret);
    for (;;) {
        ret = avcodec_receive_packet(codec, packet_);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
        if (ret < 0) return failWith(QStringLiteral("the encoder failed"), ret);
        if (packet_->duration == 0) packet_->duration = codec == video_ ? 1 : 0;
        const std::int64_t sentPts = packet_->pts;
        av_packet_rescale_ts(packet_, codec->time_base, stream->time_base);
        packet_->stream_index = stream->index;
        if (output_) growReserve(packet_->size);
        if (stream_ && codec == video_) {
            if (packet_->flags & AV_PKT_FLAG_KEY)
                keyFrameBytes_ = packet_->size;
            else
                pictureBytes_ = pictureBytes_ > 0 ? 0.8 * pictureBytes_ + 0.2 * packet_->size : packet_->size;
        }
        // A file's packets are written at once, not held back for interleaving: nothing
        // piles up in memory. A stream's go out in time order across picture and sound,
        // which its container needs (the first packet sent fixes its earliest time), and
        // which the order they leave the encoders in no longer gives once the picture's
        // encoder is quick enough to answer before the sound's.
        armDeadline(stream_ ? stream_->writeTimeout : 0);
        ret = stream_ ? av_interleaved_write_frame(format_, packet_) : av_write_frame(format_, packet_);
        av_packet_unref(packet_);
        if (output_ && output_->hasWriteError()) return fail(output_->writeErrorText());
        if (ret < 0 && stream_) {
            sendFailed_ = true;
            return fail(sendFailureText(*stream_, ret, stream_->cancel && stream_->cancel->load()));
        }
        if (ret < 0) return failWith(QStringLiteral("could not write"), ret);
        if (stream_) {
            noteHandedOver();
            ++(codec == video_ ? videoPacketsSent_ : audioPacketsSent_);
            // Once both have begun (the first packet fixed the stream's earliest time),
            // sound no longer waits for a picture to go with it: on a link that carries
            // few of the pictures it would wait as long as they are apart.
            if (isFlowing()) format_->max_interleave_delta = soundWaitsForPictureMicroseconds;
            if (codec == video_ && stream_->pictureSent) stream_->pictureSent(sentPts);
        }
    }
}

bool MovieWriter::prepareScaler(const Frame& frame, int from) {
    const ScalerInput input{frame.width(), frame.height(), static_cast<int>(from)};
    if (scaler_ && input == scalerInput_) return true;
    sws_freeContext(scaler_);
    scaler_ = sws_alloc_context();
    if (!scaler_) return false;
    av_opt_set_int(scaler_, "srcw", frame.width(), 0);
    av_opt_set_int(scaler_, "srch", frame.height(), 0);
    av_opt_set_int(scaler_, "src_format", from, 0);
    av_opt_set_int(scaler_, "dstw", spec_.width, 0);
    av_opt_set_int(scaler_, "dsth", spec_.height, 0);
    av_opt_set_int(scaler_, "dst_format", video_->pix_fmt, 0);
    av_opt_set_int(scaler_, "sws_flags", SWS_BICUBIC, 0);
    av_opt_set_int(scaler_, "threads", threads_.conversion, 0);
    if (sws_init_context(scaler_, nullptr, nullptr) < 0) {
        sws_freeContext(scaler_);
        scaler_ = nullptr;
        return false;
    }
    // BT.709 out; camera pictures below 720 lines come in BT.601.
    const int colours = frame.format() != PixelFormat::BGRA && frame.height() < 720 ? SWS_CS_ITU601 : SWS_CS_ITU709;
    sws_setColorspaceDetails(scaler_, sws_getCoefficients(colours), 0, sws_getCoefficients(SWS_CS_ITU709), 0, 0,
                             1 << 16, 1 << 16);
    scalerInput_ = input;
    return true;
}

bool MovieWriter::writeVideo(const Frame& frame, std::int64_t frameNumber) {
    if (failed_ || finished_) return false;
    if (fileDue_ && !createFile()) return false;
    if (!headerWritten_) return false;
    if (frameNumber <= lastFrameNumber_) return true;
    const AVPixelFormat from = sourceFormat(frame.format());
    if (from == AV_PIX_FMT_NONE || frame.width() <= 0 || frame.height() <= 0) return true;
    AVFrame* out = takeVideoFrame();
    if (!out) return fail(QStringLiteral("out of memory"));
    if (!convert(frame, from, out)) {
        giveBackVideoFrame(out);
        return true;  // a picture that cannot be converted is left out
    }
    out->pts = frameNumber;
    if (isKeyFrameDue(frameNumber)) {
        out->pict_type = AV_PICTURE_TYPE_I;
        lastKeyFrameNumber_ = frameNumber;
    }
    out->color_range = video_->color_range;
    out->color_primaries = video_->color_primaries;
    out->color_trc = video_->color_trc;
    out->colorspace = video_->colorspace;
    const bool ok = encode(video_, videoStream_, out);
    giveBackVideoFrame(out);
    if (!ok) return false;
    lastFrameNumber_ = frameNumber;
    ++framesWritten_;
    if (output_ && framesWritten_ % writeBackEveryFrames == 0) output_->startWriteBack();
    // A file's first fragment is written only once every track holds something, and
    // later ones carry every track up to their time: sound that stays away (no audio
    // device, a source gone quiet) would keep the pictures in memory and off the disk.
    // Silence stands in for sound that has fallen too far behind; sound that comes
    // later for that stretch is left out.
    if (!padSoundToPictures(maxSoundLagSeconds)) return false;
    return checkSpace();
}

AVFrame* MovieWriter::takeVideoFrame() {
    // A picture the encoder has let go of is written over: allocating a fresh one for
    // every picture had the system map and clear megabytes of memory each time.
    for (auto it = spareVideoFrames_.begin(); it != spareVideoFrames_.end(); ++it) {
        if (!av_frame_is_writable(*it)) continue;
        AVFrame* frame = *it;
        spareVideoFrames_.erase(it);
        frame->pts = AV_NOPTS_VALUE;
        frame->pict_type = AV_PICTURE_TYPE_NONE;
        return frame;
    }
    AVFrame* frame = av_frame_alloc();
    if (!frame) return nullptr;
    frame->format = video_->pix_fmt;
    frame->width = spec_.width;
    frame->height = spec_.height;
    if (av_frame_get_buffer(frame, 0) < 0) av_frame_free(&frame);
    return frame;
}

void MovieWriter::giveBackVideoFrame(AVFrame* frame) {
    // Enough for the pictures a frame-threaded encoder holds, and one being converted.
    const std::size_t keep = static_cast<std::size_t>(std::max(1, threads_.encoder)) + 2;
    if (spareVideoFrames_.size() < keep)
        spareVideoFrames_.push_back(frame);
    else
        av_frame_free(&frame);
}

bool MovieWriter::convert(const Frame& frame, int from, AVFrame* out) {
    // Composed pictures of the track's size take our own loops (which measure about
    // three times as fast as the scaler); camera layouts and other sizes go through the
    // scaler.
    if (pictureConverter_ && EncoderInputConverter::accepts(frame, spec_.width, spec_.height))
        return pictureConverter_->convert(frame, layout_, spec_.width, spec_.height, out->data, out->linesize);
    if (!prepareScaler(frame, from)) return false;
    // The frame's own memory, lent for the conversion only (no copy is made).
    AVFrame* in = av_frame_alloc();
    if (!in) return false;
    in->format = from;
    in->width = frame.width();
    in->height = frame.height();
    for (int p = 0; p < frame.planeCount(); ++p) {
        in->data[p] = const_cast<uint8_t*>(frame.data(p));
        in->linesize[p] = frame.stride(p);
    }
    in->buf[0] = av_buffer_create(const_cast<uint8_t*>(frame.data(0)), frame.byteCount(),
                                  [](void*, uint8_t*) {}, nullptr, AV_BUFFER_FLAG_READONLY);
    const int scaled = in->buf[0] ? sws_scale_frame(scaler_, out, in) : AVERROR(ENOMEM);
    av_frame_free(&in);
    return scaled >= 0;
}

bool MovieWriter::writeAudio(const AudioBufferPtr& buffer, std::int64_t samplePosition) {
    if (failed_ || finished_) return false;
    if (fileDue_ && !createFile()) return false;
    if (!headerWritten_) return false;
    if (!audio_ || !buffer) return true;
    AudioBufferPtr block = buffer;
    if (buffer->sampleRate() != spec_.audio->sampleRate || buffer->channelCount() != spec_.audio->channelCount) {
        block = converter_->convert(buffer);
        if (!block) return true;
    }
    const AudioBuffer* source = block.get();
    const int frames = source->frameCount();
    if (frames <= 0) return true;
    int skip = 0;
    if (samplePosition < nextSample_) {
        const std::int64_t overlap = nextSample_ - samplePosition;
        if (overlap >= frames) return true;
        skip = static_cast<int>(overlap);
    } else if (stream_ && samplePosition - nextSample_ >= 2 * audioFrameSamples) {
        // A stream that left sound out to stay live goes on at the next block's time:
        // silence for the whole gap would cost the link about as much as the sound.
        // The frame begun is ended with silence first.
        if (const int begun = av_audio_fifo_size(fifo_); begun > 0) {
            std::vector<float> zeros(audioFrameSamples, 0.0f);
            std::vector<void*> planes(static_cast<std::size_t>(spec_.audio->channelCount), zeros.data());
            const int n = audioFrameSamples - begun;
            if (av_audio_fifo_write(fifo_, planes.data(), n) < n) return fail(QStringLiteral("out of memory"));
            nextSample_ += n;
            if (!encodeAudioFrames(false)) return false;
        }
        nextSample_ = samplePosition;
        encodedSamples_ = samplePosition;
    } else if (samplePosition > nextSample_) {
        // Silence for the gap, so that what follows keeps its time.
        std::int64_t gap = samplePosition - nextSample_;
        std::vector<float> zeros(audioFrameSamples, 0.0f);
        std::vector<void*> planes(static_cast<std::size_t>(spec_.audio->channelCount), zeros.data());
        while (gap > 0) {
            const int n = static_cast<int>(std::min<std::int64_t>(gap, audioFrameSamples));
            if (av_audio_fifo_write(fifo_, planes.data(), n) < n) return fail(QStringLiteral("out of memory"));
            gap -= n;
            nextSample_ += n;
            if (!encodeAudioFrames(false)) return false;
        }
    }
    std::vector<void*> planes;
    for (int c = 0; c < source->channelCount(); ++c)
        planes.push_back(const_cast<float*>(source->channel(c)) + skip);
    const int n = frames - skip;
    if (av_audio_fifo_write(fifo_, planes.data(), n) < n) return fail(QStringLiteral("out of memory"));
    nextSample_ += n;
    if (!encodeAudioFrames(false)) return false;
    return checkSpace();
}

bool MovieWriter::encodeAudioFrames(bool flush) {
    const int channels = spec_.audio->channelCount;
    while (av_audio_fifo_size(fifo_) >= audioFrameSamples || (flush && av_audio_fifo_size(fifo_) > 0)) {
        const int n = std::min(av_audio_fifo_size(fifo_), audioFrameSamples);
        AVFrame* frame = av_frame_alloc();
        if (!frame) return fail(QStringLiteral("out of memory"));
        frame->format = audio_->sample_fmt;
        frame->nb_samples = n;
        frame->sample_rate = audio_->sample_rate;
        av_channel_layout_copy(&frame->ch_layout, &audio_->ch_layout);
        if (av_frame_get_buffer(frame, 0) < 0) {
            av_frame_free(&frame);
            return fail(QStringLiteral("out of memory"));
        }
        if (audio_->sample_fmt == AV_SAMPLE_FMT_FLTP) {
            av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame->data), n);
        } else {
            // Uncompressed sound is stored interleaved.
            std::vector<std::vector<float>> planar(static_cast<std::size_t>(channels), std::vector<float>(n));
            std::vector<void*> planes;
            for (auto& p : planar) planes.push_back(p.data());
            av_audio_fifo_read(fifo_, planes.data(), n);
            auto* out = reinterpret_cast<float*>(frame->data[0]);
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c) out[i * channels + c] = planar[static_cast<std::size_t>(c)][i];
        }
        frame->pts = encodedSamples_;
        encodedSamples_ += n;
        const bool ok = encode(audio_, audioStream_, frame);
        av_frame_free(&frame);
        if (!ok) return false;
    }
    return true;
}

bool MovieWriter::padSoundToPictures(double behindSeconds) {
    if (!audio_ || !fifo_ || lastFrameNumber_ < 0 || stream_) return true;
    const double end = static_cast<double>(lastFrameNumber_ + 1) * spec_.frameDuration.seconds() - behindSeconds;
    const auto endSample = static_cast<std::int64_t>(std::llround(end * spec_.audio->sampleRate));
    constexpr std::int64_t block = 1 << 16;
    AudioBufferPtr silence;
    while (nextSample_ < endSample) {
        const auto frames = static_cast<int>(std::min(endSample - nextSample_, block));
        if (!silence || silence->frameCount() != frames)
            silence = AudioBuffer::make(spec_.audio->sampleRate, spec_.audio->channelCount, frames);
        if (!silence || !writeAudio(silence, nextSample_)) return false;
    }
    return true;
}

void MovieWriter::freeEncoders() {
    avcodec_free_context(&video_);
    avcodec_free_context(&audio_);
    for (AVFrame*& frame : spareVideoFrames_) av_frame_free(&frame);
    spareVideoFrames_.clear();
    pictureConverter_.reset();
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    if (fifo_) av_audio_fifo_free(fifo_);
    fifo_ = nullptr;
    converter_.reset();
}

bool MovieWriter::finish() {
    if (finished_) return completed_;
    // A full disk still lets the file be finished in the space set aside for it; a
    // failed write does not.
    const bool canWrite = stream_ ? !sendFailed_ : output_ && !output_->hasWriteError();
    if (headerWritten_ && canWrite) {
        const bool wasFailed = failed_;
        const QString firstError = error_;
        failed_ = false;
        bool ok = wasFailed || padSoundToPictures();
        finished_ = true;
        if (video_) ok = encode(video_, videoStream_, nullptr) && ok;
        if (audio_ && fifo_) ok = encodeAudioFrames(true) && encode(audio_, audioStream_, nullptr) && ok;
        const int ret = av_write_trailer(format_);
        if (ret < 0) ok = failWith(QStringLiteral("could not finish the movie"), ret);
        completed_ = ok && !failed_;
        if (wasFailed) {
            failed_ = true;
            error_ = firstError;
        }
    }
    finished_ = true;
    // The encoders (and their threads and pictures) go before the file is indexed.
    freeEncoders();
    if (stream_ && format_ && format_->pb) {
        // Closing the connection tells the server the stream ended; a server that no
        // longer answers is given little time.
        armDeadline(sendFailed_ ? 0.5 : stream_->writeTimeout);
        avio_closep(&format_->pb);
    }
    // A file deleted while it was written is gone, however well it was finished.
    if (output_ && output_->isUnlinked()) {
        completed_ = false;
        fail(QStringLiteral("the file was deleted (or the folder it was in)"));
    }
    if (output_) output_->flush();
    bool leftUnfinished = output_ && framesWritten_ > 0 && (!completed_ || output_->hasWriteError());
    if (output_ && completed_ && framesWritten_ > 0 && !output_->hasWriteError()) {
        const InPlaceMovieFinisher::Outcome indexed = InPlaceMovieFinisher::finish(output_->descriptor());
        if (!indexed.ok()) {
            keptInFragments_ = indexed.error;
            // A failure of the disk may pass: the next start tries again.
            if (indexed.diskError || indexed.leftBetween) leftUnfinished = true;
            if (indexed.leftBetween)
                keptInFragments_ += QStringLiteral("; it is finished when Kalmo next starts");
        }
        // Where the file ends now, whatever the finish came to: a failed one put it
        // back as it was, or left its new index in place.
        struct stat info {};
        if (::fstat(output_->descriptor(), &info) == 0) output_->setEnd(info.st_size);
    }
    if (output_ && !output_->close()) {
        completed_ = false;
        leftUnfinished = framesWritten_ > 0;
        fail(output_->hasWriteError() ? output_->writeErrorText() : QStringLiteral("could not close the file"));
    }
    // A file that never got a picture holds nothing worth keeping.
    if (output_ && (!headerWritten_ || framesWritten_ == 0)) ::unlink(QFile::encodeName(path_).constData());
    // No file was made: nothing was asked of it that failed.
    if (!output_ && fileDue_ && !failed_) completed_ = true;
    fileDue_ = false;
    // A file left in fragments by a failing disk keeps its marker: the next start
    // finishes it once the disk takes it.
    if (leftUnfinished && journalEntry_) std::static_pointer_cast<RecordingJournal::Entry>(journalEntry_)->keep();
    journalEntry_.reset();
    if (format_) {
        format_->pb = nullptr;
        avformat_free_context(format_);
        format_ = nullptr;
    }
    av_packet_free(&packet_);
    output_.reset();
    return completed_;
}

} // namespace kalmo
