/*
 * Publishes a live H.264 and AAC stream by driving a ChannelWriter and turning its events into the
 * status records an RTMP client expects. start() fills a MovieSpec and a StreamTarget and opens
 * the writer; pictures and sound pass through from its opened event until close(). The writer's
 * events come back on the main thread through a weak reference, so they can outlast the transport
 * harmlessly. Two flags, published_ and closed_, decide what is accepted and which events are
 * reported.
 */
#include "record/FfmpegRTMPTransport.h"

#include "platform/FfmpegSecretMask.h"
#include "record/ChannelWriter.h"
#include "record/EncoderThreadPlan.h"

#include <QUrl>
#include <cmath>

namespace kalmo {

QString withoutStreamKey(QString text, const QString& streamKey) {
    return FfmpegSecretMask::masked(std::move(text), streamKey);
}

FfmpegRTMPTransport::FfmpegRTMPTransport(Scheduler& scheduler)
    : scheduler_(scheduler), life_(std::make_shared<Life>()) {
    life_->self = this;
}

FfmpegRTMPTransport::~FfmpegRTMPTransport() {
    // Cleared before the writer is touched, so an event arriving during the teardown finds no
    // transport to call.
    life_->self = nullptr;
    if (!writer_) return;
    if (!writer_->isFinished()) {
        writer_->cancel();
        writer_->finish();
        // Its thread ends by itself once the network calls return, which the cancel
        // makes immediate; nobody waits for it here.
        writer_->abandon();
    }
    writer_.reset();
}

QString FfmpegRTMPTransport::applicationOf(const QString& url) {
    const QUrl parsed(url);
    QString app = parsed.path(QUrl::FullyEncoded);
    while (app.startsWith(QLatin1Char('/'))) app.remove(0, 1);
    while (app.endsWith(QLatin1Char('/'))) app.chop(1);
    if (parsed.hasQuery()) app += QLatin1Char('?') + parsed.query(QUrl::FullyEncoded);
    return app;
}

void FfmpegRTMPTransport::start(const RTMPPublishRequest& request, Handlers handlers) {
    // The writer is kept until destruction, also after a failure, so a transport serves one stream
    // and a second start does nothing.
    if (writer_) return;
    handlers_ = std::move(handlers);
    key_ = request.streamKey;
    // Held before the writer opens, because the encoder's thread share is worked out from the
    // reservations standing at that moment.
    encoderShare_ = EncoderThreadPlan::reserve(1);
    // The key stays masked in the libraries' messages for as long as the writer's
    // thread runs (its handler lives as long as the thread), also after this transport.
    writer_ = std::make_unique<ChannelWriter>(
        scheduler_,
        [life = std::weak_ptr<Life>(life_), mask = std::make_shared<FfmpegSecretMask>(request.streamKey)](
            const ChannelWriterEvent& event) {
            if (auto l = life.lock(); l && l->self) l->self->writerEvent(event);
        },
        // The stream is live: it stays beside the outputs, not in the background.
        "kalmo.rtmpWriter", false);

    MovieSpec spec;
    spec.format = RecordingFormat::h264;
    spec.h264Profile = QStringLiteral("baseline");
    spec.width = request.settings.width;
    spec.height = request.settings.height;
    spec.videoBitRate = request.settings.videoBitRate;
    spec.audioBitRate = request.settings.audioBitRate;
    spec.frameDuration = request.frameDuration;
    spec.timeBase = MediaTime{1, timescale};
    const double period = request.frameDuration.seconds();
    // Rounded down so the interval never exceeds keyFrameSeconds: at 29.97 pictures a second, 2 /
    // 0.03337 = 59.9 gives 59. A period longer than 2 s still gives 1, and an unknown one 60.
    spec.keyFrameInterval = period > 0 ? std::max(1, static_cast<int>(std::floor(keyFrameSeconds / period))) : 60;
    // The show's rate may change while the stream runs; the key frames keep to the time.
    spec.keyFrameSeconds = keyFrameSeconds;
    spec.audio = MovieAudioFormat{48000, 2};

    StreamTarget target;
    target.url = request.url;
    target.application = applicationOf(request.url);
    target.streamName = request.streamKey;
    target.connectTimeout = connectTimeout;
    target.writeTimeout = sendTimeout;
    // Copied here, which is why an observer set after start() is never called.
    target.pictureSent = pictureSent_;
    writer_->openStream(target, spec);
}

bool FfmpegRTMPTransport::appendVideo(FramePtr frame, std::int64_t pts) {
    // False until the server has accepted the stream, so nothing queues up while it connects.
    return published_ && !closed_ && writer_ && writer_->pushVideo(std::move(frame), pts);
}

void FfmpegRTMPTransport::appendAudio(AudioBufferPtr buffer, std::int64_t samplePosition) {
    if (published_ && !closed_ && writer_) writer_->pushAudio(std::move(buffer), samplePosition);
}

void FfmpegRTMPTransport::close() {
    if (closed_) return;
    closed_ = true;
    // Encoders opening from now on no longer share with this one, even while its queue drains.
    encoderShare_.reset();
    if (!writer_) return;
    // A start still connecting is cut off; a live stream ends after what is queued,
    // so the server sees a proper end.
    if (!published_) writer_->cancel();
    writer_->finish();
}

bool FfmpegRTMPTransport::waitUntilClosed(double seconds) {
    return !writer_ || writer_->waitUntilFinished(seconds);
}

double FfmpegRTMPTransport::encodeSecondsPerFrame() const {
    if (!writer_ || writer_->framesWritten() == 0) return 0;
    return writer_->encodeSeconds() / static_cast<double>(writer_->framesWritten());
}

bool FfmpegRTMPTransport::waitUntilSent(double seconds) { return !writer_ || writer_->waitUntilIdle(seconds); }

std::int64_t FfmpegRTMPTransport::framesDropped() const { return writer_ ? writer_->framesDropped() : 0; }

RTMPBacklog FfmpegRTMPTransport::backlog() const {
    if (!writer_) return {};
    // Filled by position: the order must match the members of RTMPBacklog.
    return {writer_->framesLeftOut(), writer_->framesLeftOutBehind(), writer_->soundSecondsLeftOut(),
            writer_->linkWait()};
}

void FfmpegRTMPTransport::writerEvent(const ChannelWriterEvent& event) {
    const auto call = [](const auto& handler, const auto&... args) {
        if (handler) handler(args...);
    };
    if (event.kind == ChannelWriterEvent::Kind::finished) {
        // Without a close(), the writer finishes by itself after a failure, which the failed event
        // has already reported.
        if (!closed_) return;
        // Only a stream that went live is unpublished, and that is told before the connection
        // closes.
        if (published_)
            call(handlers_.streamStatus,
                 RTMPStatusRecord{QStringLiteral("NetStream.Unpublish.Success"), QStringLiteral("status"), {}});
        call(handlers_.connectionStatus,
             RTMPStatusRecord{QStringLiteral("NetConnection.Connect.Closed"), QStringLiteral("status"), {}});
        return;
    }
    // After close() a late opened or failed event is dropped, so cutting off a connection attempt
    // is not reported as a failed start.
    if (closed_) return;
    switch (event.kind) {
    case ChannelWriterEvent::Kind::opened:
        // Set before the handlers run, so a handler may append pictures at once.
        published_ = true;
        call(handlers_.connectionStatus,
             RTMPStatusRecord{QStringLiteral("NetConnection.Connect.Success"), QStringLiteral("status"), {}});
        call(handlers_.streamStatus,
             RTMPStatusRecord{QStringLiteral("NetStream.Publish.Start"), QStringLiteral("status"), {}});
        call(handlers_.published);
        return;
    case ChannelWriterEvent::Kind::flowing: call(handlers_.flowing); return;
    case ChannelWriterEvent::Kind::failed: {
        const QString text = withoutStreamKey(event.text, key_);
        if (!published_)
            call(handlers_.startFailed, text);
        else
            call(handlers_.connectionStatus,
                 RTMPStatusRecord{QStringLiteral("NetConnection.Connect.Failed"), QStringLiteral("error"), text});
        return;
    }
    case ChannelWriterEvent::Kind::finished: return;
    }
}

} // namespace kalmo
